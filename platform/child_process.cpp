/*
 * Runs one program to its end on the caller's own standard streams and reports how it ended. The
 * program is resolved to a path first, then its argument and environment arrays are built, and the
 * calling thread blocks in waitpid until the child is reaped, so no pid is handed to the caller.
 */
#include "platform/child_process.h"

#include "platform/spawn_signals.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quarnel::platform {

std::vector<std::string> process_environment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

Result<ChildExit> run_child_inheriting_streams(const std::string& program, std::span<const std::string> args,
                                               std::span<const std::string> env)
{
    const std::optional<std::string> path = spawn_program_path(program);
    if (!path)
        return std::unexpected(Error(ErrorKind::NotFound, std::strerror(ENOENT), ENOENT));
    SpawnArrays arrays = spawn_arrays(program, args, env);

    posix_spawnattr_t attr;
    // The posix_spawn calls return the error number instead of setting errno, so rc carries it.
    if (int rc = posix_spawnattr_init(&attr))
        return std::unexpected(Error::from_errno("posix_spawnattr_init", rc));
    pid_t pid = 0;
    int rc = spawn_attr_default_signals(&attr);
    if (rc == 0)
        rc = posix_spawn(&pid, path->c_str(), nullptr, &attr, arrays.argv.data(), arrays.envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) // the caller names the program; the reason alone is enough here
        return std::unexpected(Error(rc == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, std::strerror(rc), rc));

    int status = 0;
    // A signal handler can interrupt the wait; giving up then would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(Error::from_errno("waitpid", errno, program));
    }
    // An exit with 3 gives code 3 and no signal; a SIGKILL gives signal 9 and no code.
    if (WIFSIGNALED(status))
        return ChildExit{.signal = WTERMSIG(status)};
    return ChildExit{.code = WEXITSTATUS(status)};
}

} // namespace quarnel::platform
