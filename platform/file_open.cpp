// platform/file_open.cpp: open(2) from a FileOpen, lseek(2), fdatasync(2).
#include "platform/file_open.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quarnel::platform {

Result<Fd> open_file(const std::filesystem::path& path, const FileOpen& how, const char* operation)
{
    int flags = O_CLOEXEC;
    // The access modes are not independent bits: on Linux they are 0, 1 and 2, so exactly one is
    // chosen instead of combining read and write.
    switch (how.access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
    }
    if (how.append)
        flags |= O_APPEND;
    if (how.create)
        flags |= O_CREAT;
    if (how.exclusive)
        flags |= O_EXCL;
    if (how.truncate)
        flags |= O_TRUNC;
    if (!how.follow_link)
        flags |= O_NOFOLLOW;
    // O_NONBLOCK stays set on the descriptor after the open, so later reads from a pipe fail with
    // EAGAIN instead of waiting for data.
    if (!how.wait_on_pipe)
        flags |= O_NONBLOCK;
    return open_retrying(path, flags, how.mode, operation);
}

Error error_on_path(std::string_view operation, const Error& from, const std::filesystem::path& path)
{
    if (from.os_code() == 0)
        return from;
    // Only the code is carried over; the operation named in `from` gives way to the new one.
    return Error::from_errno(operation, from.os_code(), path.native());
}

Result<void> seek_to(const Fd& file, uint64_t offset)
{
    // The position belongs to the open file description, so descriptors duplicated from this one
    // move with it.
    if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(Error::from_errno("lseek", errno));
    return {};
}

Result<void> sync_file_data(const Fd& file)
{
    int rc;
    do
        rc = ::fdatasync(file.get());
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(Error::from_errno("fdatasync", errno));
    return {};
}

} // namespace quarnel::platform
