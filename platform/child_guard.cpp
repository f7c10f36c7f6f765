#include "platform/child_guard.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

// Groups the guard holds at most; when full, groups found gone make room.
constexpr size_t GUARD_GROUPS = 4096;
constexpr int GUARD_FD = 3;

struct GuardState {
    std::mutex lock;
    bool tried = false;
    int pipe = -1;
};

GuardState& guard_state()
{
    static GuardState state;
    return state;
}

void guard_forget_gone(std::array<int32_t, GUARD_GROUPS>& groups, size_t& count)
{
    for (size_t i = 0; i < count;)
        if (::killpg(groups[i], 0) != 0 && errno == ESRCH)
            groups[i] = groups[--count];
        else
            ++i;
}

// The forked guard: only calls that are safe after a fork of a threaded program. A positive
// number read ties that group, a negative one unties it; the end of the pipe kills the rest.
[[noreturn]] void guard_main(int read_end)
{
    ::setsid(); // out of the terminal's reach: Ctrl+C and a closed terminal are the program's
    if (read_end != GUARD_FD) {
        ::dup2(read_end, GUARD_FD);
        ::close(read_end);
    }
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < GUARD_FD; ++fd)
        if (null >= 0 && null != fd)
            ::dup2(null, fd);
    // Nothing else of the program's stays open here: no lock, no pipe a reader waits on.
    if (::syscall(SYS_close_range, GUARD_FD + 1, ~0U, 0) != 0)
        for (int fd = GUARD_FD + 1; fd < 65536; ++fd)
            ::close(fd);
    (void)::chdir("/");

    std::array<int32_t, GUARD_GROUPS> groups{};
    size_t count = 0;
    std::array<int32_t, 256> batch{};
    for (;;) {
        const ssize_t n = ::read(GUARD_FD, batch.data(), sizeof(batch));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(int32_t); ++i) {
            const int32_t value = batch[i];
            if (value > 0) {
                if (count == GUARD_GROUPS)
                    guard_forget_gone(groups, count);
                if (count < GUARD_GROUPS)
                    groups[count++] = value;
            } else if (value < 0) {
                for (size_t k = 0; k < count; ++k)
                    if (groups[k] == -value) {
                        groups[k] = groups[--count];
                        break;
                    }
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        ::killpg(groups[i], SIGKILL);
    ::_exit(0);
}

// A forked copy of the program (one that does not exec) is a life of its own: it must not hold
// the write end open, or the guard would outlive the program, nor tie its groups to the
// program's guard.
void guard_forget_in_child()
{
    GuardState& state = guard_state();
    if (state.pipe >= 0)
        ::close(state.pipe);
    state.pipe = -1;
    child_guard_running_pid = 0;
    state.tried = false;
    new (&state.lock) std::mutex(); // a lock held by another thread at the fork is never released here
}

void guard_start(GuardState& state)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        guard_main(fds[0]);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return;
    }
    state.pipe = fds[1];
    child_guard_running_pid = static_cast<uint32_t>(pid);
    static const bool forget_registered = ::pthread_atfork(nullptr, nullptr, guard_forget_in_child) == 0;
    (void)forget_registered;
}

void guard_send(GuardState& state, int32_t value)
{
    // Four bytes reach a pipe whole; a guard that is gone makes the write fail (EPIPE), and then
    // nothing more is sent.
    for (;;) {
        const ssize_t n = ::write(state.pipe, &value, sizeof(value));
        if (n == static_cast<ssize_t>(sizeof(value)))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        ::close(state.pipe);
        state.pipe = -1;
        child_guard_running_pid = 0;
        return;
    }
}

} // namespace

void child_group_tie(uint32_t pgid)
{
    if (pgid == 0 || pgid > 0x7fffffffu)
        return;
    GuardState& state = guard_state();
    std::lock_guard hold(state.lock);
    if (!state.tried) {
        state.tried = true;
        guard_start(state);
    }
    if (state.pipe >= 0)
        guard_send(state, static_cast<int32_t>(pgid));
}

void child_guard_start()
{
    GuardState& state = guard_state();
    std::lock_guard hold(state.lock);
    if (!state.tried) {
        state.tried = true;
        guard_start(state);
    }
}

void child_group_untie(uint32_t pgid)
{
    if (pgid == 0 || pgid > 0x7fffffffu)
        return;
    GuardState& state = guard_state();
    std::lock_guard hold(state.lock);
    if (state.pipe >= 0)
        guard_send(state, -static_cast<int32_t>(pgid));
}

} // namespace quarnel::platform
