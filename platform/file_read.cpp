/*
 * Opens files for reading or appending, reports their type, size and modification time, lists
 * directories by type, and sorts errors by their system code. The opens go through open_retrying,
 * and stat modes become an EntryType through entry_type_of_mode, so types agree with those of the
 * other file calls. The error tests look only at os_code(), not at the message text.
 */
#include "platform/file_read.h"

#include "platform/file_stat.h"

#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

namespace fs = std::filesystem;

Result<EntryType> followed_entry_type(const fs::path& path)
{
    struct stat st;
    // A link whose target is missing fails here with ENOENT, although the link itself exists.
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(Error::from_errno("stat", errno, path.native()));
    return entry_type_of_mode(st.st_mode);
}

Result<Fd> open_read_only(const fs::path& path)
{
    return open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0, "open");
}

Result<Fd> open_read_only_no_follow(const fs::path& path)
{
    // O_NONBLOCK lets the open return at once when a pipe without a writer is at the path, so the
    // caller can check the type of what it got.
    return open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0, "open");
}

Result<PathFacts> path_facts(const fs::path& path, FollowLinks follow)
{
    struct stat st;
    // With links not followed, the facts describe the link itself, and its size is the length of
    // its text.
    const int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return std::unexpected(Error::from_errno(follow == FollowLinks::Yes ? "stat" : "lstat", errno, path.native()));
    return PathFacts{entry_type_of_mode(st.st_mode), uint64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec)};
}

Result<Fd> open_append_create(const fs::path& path)
{
    // With O_APPEND the kernel moves to the current end for each write, so several processes can
    // add to one local file without overwriting each other.
    return open_retrying(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600, "open");
}

Result<uint64_t> open_file_size(const Fd& file)
{
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(Error::from_errno("fstat", errno));
    return uint64_t(st.st_size);
}

Result<void> truncate_open_file(const Fd& file, uint64_t length)
{
    int rc;
    // A length beyond the current end grows the file, and the added part reads as zeros.
    do
        rc = ::ftruncate(file.get(), off_t(length));
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(Error::from_errno("ftruncate", errno));
    return {};
}

Result<void> list_directory_types(const fs::path& dir,
                                  const std::function<void(std::string_view name, EntryType type)>& visit)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, dir.native()));
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(Error::from_errno("opendir", err, dir.native()));
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        EntryType type = EntryType::Other;
        // d_type usually saves a stat per entry, but some file systems leave it as DT_UNKNOWN, and
        // only then is the entry looked up. Pipes, sockets and devices keep the type Other.
        switch (entry->d_type) {
        case DT_REG: type = EntryType::File; break;
        case DT_DIR: type = EntryType::Directory; break;
        case DT_LNK: type = EntryType::Symlink; break;
        case DT_UNKNOWN: {
            struct stat st;
            if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // vanished while listed
            type = entry_type_of_mode(st.st_mode);
            break;
        }
        default: break;
        }
        visit(name, type);
    }
    ::closedir(stream);
    return {};
}

bool error_is_directory(const Error& error)
{
    return error.os_code() == EISDIR;
}

bool error_is_busy_or_cross_device(const Error& error)
{
    // EXDEV comes from a rename or link across file systems, EBUSY for instance from a mount
    // point, and ETXTBSY from writing to a program that is running.
    return error.os_code() == EBUSY || error.os_code() == EXDEV || error.os_code() == ETXTBSY;
}

bool error_is_link_refused(const Error& error)
{
    // An O_NOFOLLOW open gives ELOOP for a link at the path, but so does a path that passes
    // through too many links.
    return error.os_code() == ELOOP;
}

bool error_is_broken_pipe(const Error& error)
{
    return error.os_code() == EPIPE;
}

std::string error_system_text(const Error& error)
{
    // strerror(0) would describe success, so an error without a system code gives its own message.
    if (error.os_code() == 0)
        return error.message();
    return std::strerror(error.os_code());
}

Result<void> read_exact_at(const Fd& file, uint64_t offset, std::span<char> into)
{
    const Result<size_t> read = read_at(file, offset, into);
    if (!read)
        return std::unexpected(read.error());
    // With 16 bytes asked for and 10 delivered the call fails, though `into` may already hold
    // those 10.
    if (*read < into.size())
        return std::unexpected(Error(ErrorKind::Io, "short read"));
    return {};
}

} // namespace quarnel::platform
