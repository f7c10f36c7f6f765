// platform/dir_handle.cpp: openat, fstat and fstatat with O_NOFOLLOW.
#include "platform/dir_handle.h"
#include "platform/stat_facts.h"

#include <cerrno>
#include <dirent.h>
#include <vector>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

// All the stat calls in this file end here, so facts taken from an open handle and from a
// directory entry are built alike and can be compared with same_file or ==.
HandleFacts handle_facts_of(const struct stat& st)
{
    HandleFacts facts;
    facts.device = uint64_t(st.st_dev);
    facts.inode = uint64_t(st.st_ino);
    facts.links = uint64_t(st.st_nlink);
    facts.type = entry_type_of_mode(unsigned(st.st_mode));
    // Drops the type bits, which entry_type_of_mode has already read: a mode of 0100644 leaves
    // 0644.
    facts.mode_bits = unsigned(st.st_mode) & 07777;
    facts.owner = uint32_t(st.st_uid);
    facts.size = uint64_t(st.st_size);
    // The cast comes before the multiplication so the product is 64-bit: 2 s and 5 ns give
    // 2000000005.
    facts.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.changed_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return facts;
}

Result<Fd> open_directory_no_follow(const std::filesystem::path& path)
{
    // O_NOFOLLOW covers the last component only; links earlier in the path are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, path.string()));
    return Fd(fd);
}

Result<Fd> open_directory_at(const Fd& dir, std::string_view name)
{
    // A string_view need not end in NUL, which openat requires, hence the copy.
    const std::string component(name);
    const int fd = ::openat(dir.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, component));
    return Fd(fd);
}

Result<HandleFacts> handle_facts(const Fd& file)
{
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(Error::from_errno("stat", errno));
    return handle_facts_of(st);
}

Result<HandleFacts> entry_facts(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(Error::from_errno("lstat", errno, path.native()));
    return handle_facts_of(st);
}

Result<std::optional<HandleFacts>> entry_facts_at(const Fd& dir, std::string_view name)
{
    const std::string component(name);
    struct stat st {};
    if (::fstatat(dir.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry is an answer here, not an error, so callers can tell "nothing there"
        // from a failed lookup.
        if (errno == ENOENT)
            return std::optional<HandleFacts>();
        return std::unexpected(Error::from_errno("stat", errno, component));
    }
    return std::optional<HandleFacts>(handle_facts_of(st));
}

Result<Fd> open_file_at(const Fd& dir, std::string_view name, AtOpen how)
{
    const std::string component(name);
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    switch (how) {
    case AtOpen::ReadAppend:
        flags |= O_RDWR | O_APPEND;
        break;
    case AtOpen::CreateNewReadAppend:
        // O_EXCL together with O_CREAT fails on any existing name, even a dangling link, so the
        // handle is sure to be a file made by this call.
        flags |= O_RDWR | O_APPEND | O_CREAT | O_EXCL;
        break;
    case AtOpen::PathOnly:
        // With O_PATH, O_NOFOLLOW does not refuse a link: the handle then refers to the link
        // itself, while the other two modes fail on one. Reads and writes through such a handle
        // fail.
        flags |= O_PATH;
        break;
    }
    for (;;) {
        // The mode matters only when O_CREAT is set, and the process umask still takes bits away
        // from it.
        const int fd = ::openat(dir.get(), component.c_str(), flags, 0644);
        if (fd >= 0)
            return Fd(fd);
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("open", errno, component));
    }
}

namespace {

// Bounds the recursion, since each level keeps a directory handle open while its children are
// removed. The named entry is depth 0, so a directory at depth 64 is not entered; it stays, and so
// do its ancestors, because they are not empty.
constexpr int REMOVE_DEPTH_MAX = 64;

void remove_tree_at_depth(const Fd& dir, const std::string& name, int depth)
{
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        (void)::unlinkat(dir.get(), name.c_str(), 0);
        return;
    }
    if (depth >= REMOVE_DEPTH_MAX)
        return;
    // If the entry became a link after the fstatat above, this open refuses it and the removal
    // stops here.
    Result<Fd> child = open_directory_at(dir, name);
    if (!child)
        return;
    // Names are gathered first so that nothing is deleted while readdir is still walking the
    // directory, and the stream is closed before going deeper.
    std::vector<std::string> names;
    // closedir also closes the descriptor its stream was given, so the stream gets a duplicate and
    // child stays usable for the recursion.
    if (const int listing = ::dup(child->get()); listing >= 0) {
        DIR* stream = ::fdopendir(listing);
        if (!stream) {
            ::close(listing);
        } else {
            while (const dirent* entry = ::readdir(stream)) {
                const std::string_view entry_name = entry->d_name;
                if (entry_name != "." && entry_name != "..")
                    names.emplace_back(entry_name);
            }
            ::closedir(stream);
        }
    }
    // Children go first, as AT_REMOVEDIR succeeds only on an empty directory; one that could not
    // be removed keeps this directory in place too.
    for (const std::string& entry : names)
        remove_tree_at_depth(*child, entry, depth + 1);
    (void)::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
}

} // namespace

void remove_tree_at(const Fd& dir, std::string_view name)
{
    // A slash would let the lookup leave dir, and "." or ".." would name dir itself or its parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return;
    remove_tree_at_depth(dir, std::string(name), 0);
}

Result<size_t> write_some(const Fd& file, std::string_view bytes)
{
    for (;;) {
        const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        // The count may be less than bytes.size(); the caller has to send the rest.
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("write", errno));
    }
}

} // namespace quarnel::platform
