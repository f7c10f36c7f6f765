// platform/pipe.cpp: pipe2(2), F_SETPIPE_SZ, sendfile(2).
#include "platform/pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace quarnel::platform {

Result<PipeEnds> make_pipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(Error::from_errno("pipe", errno));
    return PipeEnds{Fd(ends[0]), Fd(ends[1])};
}

void pipe_buffer_grow(const Fd& pipe_end, size_t bytes)
{
    (void)::fcntl(pipe_end.get(), F_SETPIPE_SZ, static_cast<int>(bytes));
}

Result<size_t> file_to_pipe(const Fd& pipe_end, const Fd& file, size_t max_bytes)
{
    for (;;) {
        // With a null offset sendfile advances the file's own position, so the next call goes on
        // from there; one call may move fewer than max_bytes.
        const ssize_t n = ::sendfile(pipe_end.get(), file.get(), nullptr, max_bytes);
        if (n >= 0)
            return static_cast<size_t>(n);
        // Any other failure, EAGAIN from a full non-blocking pipe included, goes back to the
        // caller.
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("sendfile", errno));
    }
}

} // namespace quarnel::platform
