/*
 * Replaces the running program through execve, and reads from /proc which executable and command
 * this process is. Preparing the exec changes descriptor flags, directory, signal mask and
 * dispositions of the live process, so the old values are kept in an Undo whose destructor puts
 * them back. A successful exec never returns, so that destructor runs just on the failure paths.
 */
#include "platform/process_image.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/file_read.h"

namespace quarnel::platform {

std::optional<std::filesystem::path> current_exe_path()
{
    return read_symlink("/proc/self/exe");
}

std::optional<std::string> started_command()
{
    Result<Fd> file = open_read_only("/proc/self/cmdline");
    if (!file)
        return std::nullopt;
    std::string first;
    char buffer[4096];
    for (;;) {
        Result<size_t> got = read_some(file->get(), std::span(buffer, sizeof buffer));
        if (!got || *got == 0)
            break;
        const std::string_view part(buffer, *got);
        const size_t nul = part.find('\0');
        // Arguments end in a NUL byte. With none in this chunk, nul is npos and substr takes it
        // all, so a long first argument is joined across reads.
        first += part.substr(0, nul);
        // The size is tested after the append: with full 4096-byte reads, 16 give 65536 and go on,
        // the 17th stops at 69632.
        if (nul != std::string_view::npos || first.size() > 64 * 1024)
            break;
    }
    if (first.empty())
        return std::nullopt;
    return first;
}

namespace {

// The system's own words for an error, without the operation: the caller names what failed.
Error os_error(int err)
{
    return Error(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, std::strerror(err), err);
}

// What the exec changes in this process, to put back when it fails.
struct Undo {
    std::vector<std::pair<int, int>> fd_flags; // fd, flags before
    sigset_t mask{};
    bool mask_saved = false;
    struct sigaction actions[3]{};
    int cwd_fd = -1;

    ~Undo()
    {
        for (const auto& [fd, flags] : fd_flags)
            (void)::fcntl(fd, F_SETFD, flags);
        if (cwd_fd >= 0) {
            (void)::fchdir(cwd_fd);
            (void)::close(cwd_fd);
        }
        static constexpr int SIGNALS[3] = {SIGPIPE, SIGINT, SIGTERM};
        for (int i = 0; i < 3 && mask_saved; ++i)
            (void)::sigaction(SIGNALS[i], &actions[i], nullptr);
        if (mask_saved)
            (void)::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
};

} // namespace

Error replace_process_image(const ImageReplace& request)
{
    Undo undo;
    for (int fd : request.keep_fds) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0)
            return os_error(errno);
        undo.fd_flags.emplace_back(fd, flags);
        if (::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
            return os_error(errno);
    }
    if (request.working_dir) {
        // A descriptor leads back to the old directory even if its path is renamed; close-on-exec
        // drops it when the exec succeeds.
        undo.cwd_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (::chdir(request.working_dir->c_str()) != 0)
            return os_error(errno);
    }
    // The new image starts as a fresh program would: nothing blocked, nothing ignored.
    static constexpr int SIGNALS[3] = {SIGPIPE, SIGINT, SIGTERM};
    // The mask and ignored signals survive execve, unlike handlers, so both are reset by hand.
    sigset_t empty;
    sigemptyset(&empty);
    undo.mask_saved = ::pthread_sigmask(SIG_SETMASK, &empty, &undo.mask) == 0;
    struct sigaction deflt{};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    for (int i = 0; i < 3 && undo.mask_saved; ++i)
        (void)::sigaction(SIGNALS[i], &deflt, &undo.actions[i]);

    std::vector<char*> argv;
    std::string program = request.program;
    argv.push_back(program.data());
    // execve takes non-const char pointers, hence the copies; args and env must not change once
    // pointers into them are taken.
    std::vector<std::string> args = request.args;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = request.env;
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    // The error is built before undo is destroyed, so the restoring calls cannot overwrite
    // execve's errno.
    return os_error(errno);
}

} // namespace quarnel::platform
