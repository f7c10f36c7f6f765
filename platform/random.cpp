// platform/random.cpp: getrandom(2), retried on interruption and short reads.
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

#include "platform/socket.h"

namespace quarnel::platform {

Result<void> random_fill(std::span<uint8_t> buffer)
{
    size_t done = 0;
    // A request of at most 256 bytes is never cut short once the pool is ready; larger ones
    // may be, so the loop is bounded by the bytes still wanted.
    while (done < buffer.size()) {
        const ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error(ErrorKind::Io, "getrandom failed: " + system_error_text(errno), errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

} // namespace quarnel::platform
