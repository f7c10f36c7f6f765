/*
 * Starts children that lead their own process groups, and gives the caller what it needs to follow
 * them: a pid to wait on or signal, and pipe ends to read in slices. A start opens the pipes,
 * records the child's descriptor, directory, signal and group setup, spawns, and ties the new
 * group to the guard. The two wait functions reap the leader and then drop that tie if the group
 * is empty. Each pid may be reaped once, and signals must come before that. The rest are small
 * descriptor and directory helpers.
 */
#include "platform/child_spawn.h"

#include "platform/child_guard.h"
#include "platform/spawn_signals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnel::platform {

namespace {

// The first is the read end, the second the write end. Both are close-on-exec, so other programs
// started meanwhile don't inherit them; the dup2 copies made in the child lose that flag and
// survive its exec.
Result<std::pair<Fd, Fd>> spawn_open_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(Error::from_errno("pipe2", errno));
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// A reaped leader whose group is empty no longer needs its tie; a group that lives on (a
// command's background process) stays tied.
void untie_when_empty(pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the group has a member. An unreaped leader
    // still counts as one, so this is called after waitpid.
    if (::killpg(pid, 0) != 0 && errno == ESRCH)
        child_group_untie(static_cast<uint32_t>(pid));
}

ChildExit spawn_exit_of(int status)
{
    if (WIFSIGNALED(status))
        return ChildExit{.signal = WTERMSIG(status)};
    return ChildExit{.code = WEXITSTATUS(status)};
}

// Owns the spawn attribute objects for one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Set only after a successful init, so that the destructor never destroys an object that was
    // not made.
    bool actions_made = false;
    bool attr_made = false;
    ~SpawnSetup()
    {
        if (actions_made)
            posix_spawn_file_actions_destroy(&actions);
        if (attr_made)
            posix_spawnattr_destroy(&attr);
    }
};

} // namespace

Result<ChildProcess> spawn_child_piped(const SpawnRequest& request)
{
    SpawnArrays arrays = spawn_arrays(request.program, request.args, request.env);
    auto out = QUARNEL_TRY(spawn_open_pipe());
    std::optional<std::pair<Fd, Fd>> err;
    if (request.stderr_fd < 0)
        err = QUARNEL_TRY(spawn_open_pipe());
    std::optional<std::pair<Fd, Fd>> in;
    if (request.stdin_mode == ChildStdin::Pipe)
        in = QUARNEL_TRY(spawn_open_pipe());

    SpawnSetup setup;
    int rc = posix_spawn_file_actions_init(&setup.actions);
    setup.actions_made = rc == 0;
    if (rc == 0) {
        rc = posix_spawnattr_init(&setup.attr);
        setup.attr_made = rc == 0;
    }
    // The child runs these actions in the order they are added: descriptor 0, then 1, then 2, then
    // the directory change. A source numbered 0 to 2 may thus already be replaced when its turn
    // comes: a stderr_fd of 1 would mean the child's new standard output. A piped input wins over
    // stdin_fd.
    if (rc == 0)
        rc = in ? posix_spawn_file_actions_adddup2(&setup.actions, in->first.get(), 0)
             : request.stdin_fd >= 0 ? posix_spawn_file_actions_adddup2(&setup.actions, request.stdin_fd, 0)
                                     : posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&setup.actions, request.stdout_fd >= 0 ? request.stdout_fd : out.second.get(), 1);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&setup.actions, err ? err->second.get() : request.stderr_fd, 2);
    if (rc == 0 && !request.working_dir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());
    if (rc == 0)
        rc = spawn_attr_default_signals(&setup.attr);
    if (rc == 0) {
        // A group of its own, so that one killpg ends the whole tree.
        short flags = 0;
        // setflags replaces the whole set, so the present flags are read first and the group flag
        // is added to them.
        rc = posix_spawnattr_getflags(&setup.attr, &flags);
        if (rc == 0)
            rc = posix_spawnattr_setflags(&setup.attr, short(flags | POSIX_SPAWN_SETPGROUP));
        // Group 0 means a new group numbered like the child's pid, which is why the pid serves as
        // the group id for tying and signalling.
        if (rc == 0)
            rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    pid_t pid = 0;
    child_guard_start();
    if (rc == 0)
        rc = posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attr, arrays.argv.data(),
                         arrays.envp.data());
    if (rc != 0)
        return std::unexpected(Error(rc == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, std::strerror(rc), rc));

    // The group ends with the program, however the program ends.
    child_group_tie(static_cast<uint32_t>(pid));
    // Only the parent's ends are moved out. The child's ends close here when the pairs are
    // destroyed; a write end kept open would stop the reader from ever seeing the end of the
    // output.
    ChildProcess child;
    child.pid = static_cast<uint32_t>(pid);
    if (request.stdout_fd < 0)
        child.stdout_pipe = std::move(out.first);
    if (err)
        child.stderr_pipe = std::move(err->first);
    if (in)
        child.stdin_pipe = std::move(in->second);
    return child;
}

// A group of 0 would make killpg signal the caller's own group, so it is ignored.
void child_group_signal(uint32_t pgid, bool hard)
{
    if (pgid != 0)
        (void)::killpg(static_cast<pid_t>(pgid), hard ? SIGKILL : SIGTERM);
}

void parent_death_signal_set(uint32_t parent_pid)
{
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the request was made: then no signal will come.
    if (static_cast<uint32_t>(::getppid()) != parent_pid)
        (void)::raise(SIGTERM);
}

// The outer Result tells of a failed waitpid, such as a pid already reaped; an empty inner value
// means the child still runs.
Result<std::optional<ChildExit>> child_try_wait(uint32_t pid)
{
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (got == 0)
            return std::optional<ChildExit>{};
        if (got > 0) {
            untie_when_empty(got);
            return std::optional<ChildExit>{spawn_exit_of(status)};
        }
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("waitpid", errno));
    }
}

Result<ChildExit> child_wait(uint32_t pid)
{
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("waitpid", errno));
    }
    untie_when_empty(static_cast<pid_t>(pid));
    return spawn_exit_of(status);
}

// `into` must not be empty: a read of no bytes returns 0, which callers take for the end of the
// pipe.
Result<std::optional<size_t>> read_pipe_within(int fd, std::span<char> into, int timeout_ms)
{
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready == 0)
            return std::optional<size_t>{};
        // A closed write end also makes poll return ready, and the read below then gives 0.
        if (ready > 0)
            break;
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("poll", errno));
    }
    for (;;) {
        const ssize_t n = ::read(fd, into.data(), into.size());
        if (n >= 0)
            return std::optional<size_t>{static_cast<size_t>(n)};
        // A non-blocking descriptor can be empty again if another reader took the data; that
        // counts as nothing arrived.
        if (errno == EAGAIN)
            return std::optional<size_t>{};
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("read", errno));
    }
}

Result<Fd> duplicate_fd(int fd)
{
    // The minimum of 3 keeps the copy off the standard stream numbers even when one of them is
    // closed.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return std::unexpected(Error::from_errno("dup", errno));
    return Fd(copy);
}

Result<Fd> open_anonymous_file(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, dir.native()));
    return Fd(fd);
}

bool current_dir_usable()
{
    struct stat st;
    // A deleted directory still answers stat through its open inode, with no links left.
    return ::stat(".", &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0;
}

void close_fd_number(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace quarnel::platform
