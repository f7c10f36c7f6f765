// platform/dir_lookup.cpp: O_PATH directory handles, fstatat and openat that follow links.
#include "platform/dir_lookup.h"

#include "platform/stat_facts.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

// O_DIRECTORY makes the open fail on anything that is not a directory, and without O_NOFOLLOW a
// link to one is accepted.
constexpr int LOOKUP_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;

// No mode is passed to openat, so flags must not contain O_CREAT. The operation text only labels
// the error.
Result<Fd> open_at_retrying(int dir, const char* name, int flags, const char* operation)
{
    for (;;) {
        const int fd = ::openat(dir, name, flags);
        if (fd >= 0)
            return Fd(fd);
        if (errno != EINTR)
            return std::unexpected(Error::from_errno(operation, errno, name));
    }
}

} // namespace

Result<Fd> open_directory_lookup(const std::filesystem::path& path)
{
    // AT_FDCWD resolves a relative path from the working directory, as plain open does.
    return open_at_retrying(AT_FDCWD, path.c_str(), LOOKUP_FLAGS, "open");
}

Result<Fd> open_directory_lookup_at(const Fd& dir, std::string_view relative)
{
    const std::string components(relative);
    return open_at_retrying(dir.get(), components.c_str(), LOOKUP_FLAGS, "open");
}

Result<HandleFacts> entry_facts_followed_at(const Fd& dir, std::string_view name)
{
    const std::string component(name);
    struct stat st {};
    // Flag 0 follows links, so a dangling link is an error here, whereas entry_facts_at reports
    // the link's own facts.
    if (::fstatat(dir.get(), component.c_str(), &st, 0) != 0)
        return std::unexpected(Error::from_errno("stat", errno, component));
    return handle_facts_of(st);
}

Result<Fd> open_read_only_at(const Fd& dir, std::string_view name)
{
    const std::string component(name);
    return open_at_retrying(dir.get(), component.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, "open");
}

Result<Fd> open_read_only_no_follow_at(const Fd& dir, std::string_view relative)
{
    const std::string components(relative);
    // O_NOCTTY keeps a terminal opened by this name from becoming the controlling one. Links in
    // the components before the last are still followed.
    return open_at_retrying(dir.get(), components.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                            "open");
}

Result<Fd> open_path_handle(const std::filesystem::path& path)
{
    // Without O_DIRECTORY any type of file is accepted; its content cannot be read through the
    // handle.
    return open_at_retrying(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, "open");
}

} // namespace quarnel::platform
