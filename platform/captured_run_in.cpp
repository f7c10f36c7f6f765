/*
 * Runs one child to its end through posix_spawn, with pipes on its output, its error output and,
 * when there is input, its standard input. run_child_captured_in makes the pipes, spawns, then
 * hands the parent's ends to in_pump, a single poll loop that feeds and reads side by side so that
 * neither process stalls on a full pipe. The loop's verdict decides whether the child is killed
 * before waitpid reaps it. A descriptor of -1 means closed or never opened, which lets the error
 * paths close every pipe without tracking how far the setup got.
 */
#include "platform/captured_run_in.h"

#include "platform/spawn_signals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

struct InPipe {
    int read = -1;
    int write = -1;
};

void in_close_end(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void in_close_pipe(InPipe& pipe)
{
    in_close_end(pipe.read);
    in_close_end(pipe.write);
}

Result<InPipe> in_pipe_new()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(Error::from_errno("pipe2", errno));
    return InPipe{fds[0], fds[1]};
}

using InClock = std::chrono::steady_clock;

enum class InStop : uint8_t { Ended, TimedOut, Cancelled };
constexpr int CANCEL_SLICE_MS = 50;

// Reads both output pipes to their ends while `input` goes into `in_fd`; stops early at the
// deadline or the cancel.
InStop in_pump(int in_fd, std::string_view input, int out_fd, int err_fd, CapturedRun& run, size_t max_bytes,
               std::optional<InClock::time_point> deadline, const std::function<bool()>& cancelled)
{
    // poll skips entries whose descriptor is negative, so setting fd to -1 retires a stream
    // without reshaping the array.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    size_t written = 0;
    // Empty input still has to end: closing the pipe at once gives the child end of file instead
    // of an endless wait.
    if (in_fd >= 0 && input.empty())
        in_close_end(fds[2].fd);
    char buffer[16384];
    // Only the output pipes keep the loop alive; input left over once both have ended is dropped.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int wait_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - InClock::now()).count();
            if (left <= 0) {
                in_close_end(fds[2].fd);
                return InStop::TimedOut;
            }
            wait_ms = int(std::min<int64_t>(left, 1000));
        }
        if (cancelled) {
            if (cancelled()) {
                in_close_end(fds[2].fd);
                return InStop::Cancelled;
            }
            // poll cannot notice the callback, so the sleep is capped: with 400 ms left wait_ms
            // goes from 400 to 50, and with no deadline from -1 to 50.
            wait_ms = wait_ms < 0 ? CANCEL_SLICE_MS : std::min(wait_ms, CANCEL_SLICE_MS);
        }
        if (::poll(fds, 3, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up leads to a read as well, so bytes still in the pipe are collected before
            // read returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                // Retired here but not closed: the caller owns the read ends and closes them after
                // the pump.
                fds[i].fd = -1;
                continue;
            }
            std::string& sink = *sinks[i];
            // With max_bytes 10 and 8 bytes kept, a read of 5 appends 2; later reads are discarded
            // but still empty the pipe.
            if (sink.size() < max_bytes)
                sink.append(buffer, std::min(static_cast<size_t>(n), max_bytes - sink.size()));
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = (fds[2].revents & POLLOUT) ? ::write(fds[2].fd, input.data() + written, input.size() - written)
                                                          : -1;
            if (n > 0)
                written += size_t(n);
            // A child that closed its input early takes no more: the rest is dropped.
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size())
                in_close_end(fds[2].fd);
        }
    }
    if (fds[2].fd >= 0)
        in_close_end(fds[2].fd);
    return InStop::Ended;
}

} // namespace

Result<CapturedRunIn> run_child_captured_in(const CapturedRequest& request)
{
    const std::optional<std::string> path = spawn_program_path(request.program);
    if (!path)
        return std::unexpected(Error(ErrorKind::NotFound, std::strerror(ENOENT), ENOENT));
    SpawnArrays arrays = spawn_arrays(request.program, request.args, request.env);

    InPipe out, err, in;
    for (InPipe* pipe : {&out, &err}) {
        Result<InPipe> made = in_pipe_new();
        if (!made) {
            in_close_pipe(out);
            in_close_pipe(err);
            return std::unexpected(made.error());
        }
        *pipe = *made;
    }
    // The write end is non-blocking because a large input could otherwise fill the pipe and stall
    // in write while the child waits for its output to be read.
    if (request.input) {
        Result<InPipe> made = in_pipe_new();
        if (!made) {
            in_close_pipe(out);
            in_close_pipe(err);
            return std::unexpected(made.error());
        }
        in = *made;
        ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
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
        rc = request.input ? posix_spawn_file_actions_adddup2(&actions, in.read, 0)
                           : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&actions, out.write, 1);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&actions, err.write, 2);
        if (rc == 0 && !request.working_dir.empty())
            rc = posix_spawn_file_actions_addchdir_np(&actions, request.working_dir.c_str());
        if (rc == 0)
            rc = spawn_attr_default_signals(&attr);
        // A group of its own, so that a time-out ends the child and whatever it started.
        if (rc == 0 && request.own_group)
            rc = posix_spawnattr_setpgroup(&attr, 0);
        if (rc == 0 && request.own_group) {
            short flags = 0;
            // Flags are read back first, so adding the group flag keeps those already set.
            posix_spawnattr_getflags(&attr, &flags);
            rc = posix_spawnattr_setflags(&attr, short(flags | POSIX_SPAWN_SETPGROUP));
        }
        if (rc == 0)
            rc = posix_spawn(&pid, path->c_str(), &actions, &attr, arrays.argv.data(), arrays.envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The parent must drop the child's ends before pumping: while it held a write end itself, the
    // output pipes would never reach end of file.
    in_close_end(out.write);
    in_close_end(err.write);
    in_close_end(in.read);
    // posix_spawn returns its error number rather than setting errno, so rc feeds the error
    // directly.
    if (rc != 0) {
        in_close_pipe(out);
        in_close_pipe(err);
        in_close_pipe(in);
        return std::unexpected(Error(rc == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, std::strerror(rc), rc));
    }

    CapturedRunIn result;
    std::optional<InClock::time_point> deadline;
    if (request.timeout_ms)
        deadline = InClock::now() + std::chrono::milliseconds(*request.timeout_ms);
    const InStop stop = in_pump(in.write, request.input ? std::string_view(*request.input) : std::string_view(),
                                out.read, err.read, result.run, request.max_bytes, deadline, request.cancelled);
    result.timed_out = stop == InStop::TimedOut;
    result.cancelled = stop == InStop::Cancelled;
    in.write = -1; // in_pump closed it
    // The group id equals pid after setpgroup with 0, so -pid reaches the whole group. The child
    // is not reaped until waitpid below, so its number still belongs to it here.
    if (stop != InStop::Ended)
        ::kill(request.own_group ? -pid : pid, SIGKILL);
    in_close_pipe(out);
    in_close_pipe(err);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("waitpid", errno, request.program));
    }
    if (WIFSIGNALED(status))
        result.run.exit.signal = WTERMSIG(status);
    else
        result.run.exit.code = WEXITSTATUS(status);
    return result;
}

} // namespace quarnel::platform
