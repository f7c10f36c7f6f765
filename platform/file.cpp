/*
 * Wraps the POSIX calls on descriptors, paths and directories; system failures returned as a
 * Result carry the errno and the name of the step. open_retrying hands out an Fd, and ownership
 * then moves by release(), which leaves -1 behind, so a single object closes each descriptor. The
 * pieces combine into a durable file replacement: create_new_file, write_all, sync_file,
 * rename_replace, then sync_directory on the parent. errno is the one thing the calls share, so it
 * is saved before a cleanup call that could overwrite it.
 */
#include "platform/file.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

namespace fs = std::filesystem;

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then store its old number
    // again, leaving the object holding a closed one.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int Fd::release()
{
    // The caller takes over the duty to close; with -1 left here, the destructor and a later
    // close() do nothing.
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

Result<void> Fd::close()
{
    if (m_fd < 0)
        return {};
    // Linux releases the descriptor even when close fails, so never retry it.
    int rc = ::close(release());
    // An interrupted close counts as success because the descriptor is already gone. release()
    // emptied this object first, so the destructor cannot close the same number after another
    // thread has been given it.
    if (rc != 0 && errno != EINTR)
        return std::unexpected(Error::from_errno("close", errno));
    return {};
}

Result<Fd> open_retrying(const fs::path& path, int flags, unsigned mode, const char* operation)
{
    // `mode` matters only when the flags can create a file; calls that open existing files pass 0.
    int fd;
    do
        fd = ::open(path.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(Error::from_errno(operation, errno, path.native()));
    return Fd(fd);
}

Result<Fd> open_read_write_create(const fs::path& path)
{
    return open_retrying(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600, "open");
}

Result<Fd> create_new_file(const fs::path& path, unsigned mode)
{
    // The file starts out readable by its owner at most, and fchmod widens it afterwards. With
    // mode 0664 and a umask of 022, open alone would give 0644, while fchmod gives 0664.
    Fd file = QUARNEL_TRY(open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, "create"));
    if (::fchmod(file.get(), mode & 07777) != 0) {
        // unlink may change errno, so the chmod error is kept first. O_EXCL means this call made
        // the file, so removing it discards no earlier contents.
        int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(Error::from_errno("chmod", err, path.native()));
    }
    return file;
}

Result<Fd> open_existing_read_write(const fs::path& path)
{
    return open_retrying(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0, "open");
}

Result<Fd> create_new_read_write(const fs::path& path)
{
    return open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, "create");
}

Result<void> write_all(int fd, std::string_view bytes)
{
    // The view shrinks by what each write took: if 4 of 10 bytes go out, the next round offers the
    // remaining 6. On an error the bytes already written stay in the file, and the caller is not
    // told how many.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("write", errno));
        }
        // Retrying a write that makes no progress could loop forever.
        if (n == 0)
            return std::unexpected(Error(ErrorKind::Io, "write: wrote nothing"));
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

Result<size_t> read_some(int fd, std::span<char> into)
{
    // An empty span also gives 0, so callers that take 0 as the end must pass room for at least
    // one byte.
    for (;;) {
        ssize_t n = ::read(fd, into.data(), into.size());
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("read", errno));
    }
}

Result<void> sync_file(const Fd& file)
{
    if (::fsync(file.get()) != 0)
        return std::unexpected(Error::from_errno("fsync", errno));
    return {};
}

Result<void> sync_directory(const fs::path& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, dir.native()));
    Fd handle(fd);
    if (::fsync(handle.get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        return std::unexpected(Error::from_errno("fsync", errno, dir.native()));
    return {};
}

std::optional<unsigned> file_mode(const fs::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // st_mode also holds the file type: a regular file's 0100644 becomes 0644 here.
    return unsigned(st.st_mode & 07777);
}

Result<void> rename_replace(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(Error::from_errno("rename", errno, to.native()));
    return {};
}

Result<void> remove_file(const fs::path& path)
{
    // remove acts as unlink on files and as rmdir on directories; a symbolic link is removed
    // itself, not its target.
    if (::remove(path.c_str()) != 0)
        return std::unexpected(Error::from_errno("remove", errno, path.native()));
    return {};
}

Result<void> remove_empty_directory(const fs::path& path)
{
    if (::rmdir(path.c_str()) != 0)
        return std::unexpected(Error::from_errno("rmdir", errno, path.native()));
    return {};
}

void remove_tree(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::optional<fs::path> read_symlink(const fs::path& path)
{
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec)
        return std::nullopt;
    return target;
}

Result<fs::path> canonical_path(const fs::path& path)
{
    // Given a null buffer, realpath allocates the result with malloc, so it is copied into a path
    // and then freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::unexpected(Error::from_errno("canonicalize", errno, path.native()));
    fs::path out(resolved);
    ::free(resolved);
    return out;
}

Result<void> create_directory(const fs::path& path, unsigned mode)
{
    if (::mkdir(path.c_str(), mode) != 0)
        return std::unexpected(Error::from_errno("mkdir", errno, path.native()));
    return {};
}

Result<void> create_directories(const fs::path& path, unsigned mode)
{
    if (path.empty())
        return std::unexpected(Error::from_errno("mkdir", ENOENT));
    struct stat st;
    // stat follows links, so a link to a directory counts as an existing directory.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return std::unexpected(Error::from_errno("mkdir", ENOTDIR, path.native()));
    }
    fs::path parent = path.parent_path();
    // Parents come first: for "a/b/c" with only "a" present, "a/b" is made, then "a/b/c". The
    // recursion ends at an existing directory, at a relative path's empty parent, or at the root,
    // which is its own parent.
    if (!parent.empty() && parent != path)
        QUARNEL_TRY(create_directories(parent, mode));
    // EEXIST is accepted because another process may have made the directory since the stat. A
    // trailing slash needs it too: the parent of "a/b/" is "a/b", which the step above has just
    // made.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return std::unexpected(Error::from_errno("mkdir", errno, path.native()));
    return {};
}

EntryType entry_type_of_mode(unsigned mode)
{
    if (S_ISREG(mode))
        return EntryType::File;
    if (S_ISDIR(mode))
        return EntryType::Directory;
    if (S_ISLNK(mode))
        return EntryType::Symlink;
    return EntryType::Other;
}

Result<std::optional<EntryType>> entry_type(const fs::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Only ENOENT means nothing is there; other failures, such as a parent that may not be
        // searched, stay errors.
        if (errno == ENOENT)
            return std::optional<EntryType>();
        return std::unexpected(Error::from_errno("stat", errno, path.native()));
    }
    return std::optional<EntryType>(entry_type_of_mode(st.st_mode));
}

Result<EntryType> open_file_type(const Fd& file)
{
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(Error::from_errno("stat", errno));
    return entry_type_of_mode(st.st_mode);
}

Result<void> list_directory(const fs::path& dir, size_t limit,
                            const std::function<bool(const DirEntry&)>& visit)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, dir.native()));
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        int err = errno;
        ::close(fd);
        return std::unexpected(Error::from_errno("opendir", err, dir.native()));
    }
    size_t seen = 0;
    while (seen < limit) {
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry)
            break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Counted before the stat, so an entry that vanishes uses up part of the limit as well.
        ++seen;
        struct stat st;
        if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        DirEntry info;
        info.name = std::string(name);
        info.type = entry_type_of_mode(st.st_mode);
        // tv_nsec counts forward even before the epoch: 1.5 seconds before it is -2 s plus
        // 500'000'000 ns, giving -1'500'000'000.
        info.modified_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (!visit(info))
            break;
    }
    ::closedir(stream);
    return {};
}

uint32_t process_id()
{
    return uint32_t(::getpid());
}

uint32_t effective_user_id()
{
    return uint32_t(::geteuid());
}

Result<void> set_permissions(const fs::path& path, unsigned mode)
{
    if (::chmod(path.c_str(), mode_t(mode)) != 0)
        return std::unexpected(Error::from_errno("chmod", errno, path.native()));
    return {};
}

bool process_is_gone(uint32_t pid)
{
    // 0 and values past pid_t would name a process group or every process to kill().
    if (pid == 0 || pid > uint32_t(INT_MAX))
        return false;
    // Signal 0 delivers nothing and only checks the target. A process we may not signal fails with
    // EPERM, which shows that it exists.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

int64_t wall_clock_ns()
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace quarnel::platform
