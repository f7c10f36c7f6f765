/*
 * Creates links, copies files over others and sets file times, turning each system failure into an
 * Error. Times are set through a descriptor with futimens, either both at once or the last-write
 * time alone.
 */
#include "platform/file_place.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace quarnel::platform {

namespace fs = std::filesystem;

Result<void> hard_link(const fs::path& target, const fs::path& link)
{
    if (::link(target.c_str(), link.c_str()) != 0)
        return std::unexpected(Error::from_errno("link", errno, link.native()));
    return {};
}

Result<void> make_symlink(std::string_view text, const fs::path& link)
{
    // A string_view need not end in a NUL, which symlink requires, so the text is copied first.
    const std::string target(text);
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return std::unexpected(Error::from_errno("symlink", errno, link.native()));
    return {};
}

Result<void> set_open_file_times(const Fd& file, int64_t unix_seconds)
{
    const struct timespec times[2] = {{static_cast<time_t>(unix_seconds), 0}, {static_cast<time_t>(unix_seconds), 0}};
    if (::futimens(file.get(), times) != 0)
        return std::unexpected(Error::from_errno("futimens", errno));
    return {};
}

Result<void> copy_file_replace(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // The error_code overload reports system failures without throwing; the error names `from`
    // even when `to` caused it.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return std::unexpected(Error::from_errno("copy", ec.value(), from.native()));
    return {};
}

Result<void> set_modified_time(const fs::path& path, int64_t modified_ns, TimesOpen open)
{
    // O_NONBLOCK keeps a pipe at the path from stalling the open.
    Result<Fd> file = open_retrying(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0, "open");
    if (!file && open == TimesOpen::WriteOrRead)
        file = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0, "open");
    if (!file)
        return std::unexpected(std::move(file).error());
    int64_t seconds = modified_ns / 1'000'000'000;
    int64_t nanos = modified_ns % 1'000'000'000;
    // Division rounds toward zero, but tv_nsec must lie in 0 to 999'999'999. For -1 ns it gives 0
    // s and -1 ns, which becomes -1 s and 999'999'999 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= 1;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time alone, and the seconds beside it are ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long(nanos);
    if (::futimens(file->get(), times) != 0)
        return std::unexpected(Error::from_errno("set the time of", errno, path.native()));
    return file->close();
}

} // namespace quarnel::platform
