// platform/durable_file.cpp: durable small files, directory flushes and the file-system check.
#include "platform/durable_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/file.h"

namespace quarnel::platform {

namespace {

// The magic numbers of statfs(2) for the local disk file systems taken.
constexpr long FS_EXT = 0xEF53;
constexpr long FS_XFS = 0x58465342;
// This value does not fit a signed 32-bit integer, so the comparison relies on a 64-bit long.
constexpr long FS_BTRFS = 0x9123683E;
constexpr long FS_TMPFS = 0x01021994;
constexpr long FS_OVERLAY = 0x794C7630;

// The callers' flags decide what happens to an existing file. An error can come after the file was
// created or partly written, and nothing is removed then.
Result<void> write_durable(const std::filesystem::path& path, std::string_view bytes, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_SYNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, path.native()));
    Fd file(fd);
    size_t done = 0;
    // A write may take only part of the bytes: if 4 of 10 go out, the next round starts at offset
    // 4 with 6 left. Empty input skips the loop but still leaves a flushed, empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::unexpected(Error::from_errno("write", errno, path.native()));
        done += size_t(n);
    }
    if (::fsync(file.get()) != 0)
        return std::unexpected(Error::from_errno("fsync", errno, path.native()));
    // The file's own fsync need not cover its name in the directory, so that is flushed as well. A
    // bare name such as "marker" has an empty parent path, which open would reject, hence ".".
    return dir_sync(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

} // namespace

Result<void> dir_sync(const std::filesystem::path& dir)
{
    // Opened for reading because fsync does not work on an O_PATH handle.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, dir.native()));
    Fd handle(fd);
    if (::fsync(handle.get()) != 0)
        return std::unexpected(Error::from_errno("fsync", errno, dir.native()));
    return {};
}

Result<void> file_create_new_durable(const std::filesystem::path& path, std::string_view bytes)
{
    // O_EXCL turns an existing name into AlreadyExists and leaves that file untouched.
    return write_durable(path, bytes, O_CREAT | O_EXCL);
}

Result<void> file_replace_durable(const std::filesystem::path& path, std::string_view bytes)
{
    // An existing file is rewritten in place and keeps its mode; 0600 applies only to a new one.
    return write_durable(path, bytes, O_CREAT | O_TRUNC);
}

Result<bool> dir_on_local_disk(const std::filesystem::path& dir)
{
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0)
        return std::unexpected(Error::from_errno("statfs", errno, dir.native()));
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0)
        return std::unexpected(Error::from_errno("statvfs", errno, dir.native()));
    // Checked before the type, so a read-only mount is refused even on a listed file system.
    if ((vfs.f_flag & ST_RDONLY) != 0)
        return false;
    const long type = long(fs.f_type);
    return type == FS_EXT || type == FS_XFS || type == FS_BTRFS || type == FS_TMPFS || type == FS_OVERLAY;
}

} // namespace quarnel::platform
