#include "platform/captured_run.h"

#include "platform/spawn_signals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quarnel::platform {

namespace {

struct PipePair {
    int read = -1;
    int write = -1;
};

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

Result<PipePair> open_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(Error::from_errno("pipe2", errno));
    return PipePair{fds[0], fds[1]};
}

// Reads both pipes until each reaches its end; keeps at most `max_bytes` of each.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, size_t max_bytes)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[16384];
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& sink = *sinks[i];
            if (sink.size() < max_bytes)
                sink.append(buffer, std::min(static_cast<size_t>(n), max_bytes - sink.size()));
        }
    }
}

} // namespace

Result<CapturedRun> run_child_captured(const std::string& program, std::span<const std::string> args,
                                       std::span<const std::string> env, size_t max_bytes)
{
    const std::optional<std::string> path = spawn_program_path(program);
    if (!path)
        return std::unexpected(Error(ErrorKind::NotFound, std::strerror(ENOENT), ENOENT));
    SpawnArrays arrays = spawn_arrays(program, args, env);

    auto out_pipe = open_pipe();
    if (!out_pipe)
        return std::unexpected(out_pipe.error());
    auto err_pipe = open_pipe();
    if (!err_pipe) {
        close_fd(out_pipe->read);
        close_fd(out_pipe->write);
        return std::unexpected(err_pipe.error());
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc == 0) {
        rc = posix_spawnattr_init(&attr);
        if (rc != 0)
            posix_spawn_file_actions_destroy(&actions);
    }
    pid_t pid = 0;
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&actions, out_pipe->write, 1);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&actions, err_pipe->write, 2);
        if (rc == 0)
            rc = spawn_attr_default_signals(&attr);
        if (rc == 0)
            rc = posix_spawn(&pid, path->c_str(), &actions, &attr, arrays.argv.data(), arrays.envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    close_fd(out_pipe->write);
    close_fd(err_pipe->write);
    if (rc != 0) {
        close_fd(out_pipe->read);
        close_fd(err_pipe->read);
        return std::unexpected(Error(rc == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, std::strerror(rc), rc));
    }

    CapturedRun run;
    drain(out_pipe->read, err_pipe->read, run.out, run.err, max_bytes);
    close_fd(out_pipe->read);
    close_fd(err_pipe->read);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("waitpid", errno, program));
    }
    if (WIFSIGNALED(status))
        run.exit.signal = WTERMSIG(status);
    else
        run.exit.code = WEXITSTATUS(status);
    return run;
}

} // namespace quarnel::platform
