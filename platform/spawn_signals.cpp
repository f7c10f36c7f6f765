/*
 * Prepares what a posix_spawn call needs: attributes that reset the child's signal state, pointer
 * arrays for arguments and environment, and the path of the program. The functions share no state
 * and start no process themselves.
 */
#include "platform/spawn_signals.h"

#include "platform/env.h"
#include "platform/path_search.h"

#include <csignal>

namespace quarnel::platform {

int spawn_attr_default_signals(posix_spawnattr_t* attr)
{
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    // Setting the flags replaces the whole set, so the present ones are read first and kept.
    short flags = 0;
    if (int rc = ::posix_spawnattr_getflags(attr, &flags))
        return rc;
    if (int rc = ::posix_spawnattr_setflags(attr, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)))
        return rc;
    if (int rc = ::posix_spawnattr_setsigmask(attr, &none))
        return rc;
    return ::posix_spawnattr_setsigdefault(attr, &defaults);
}

SpawnArrays spawn_arrays(const std::string& program, std::span<const std::string> args,
                         std::span<const std::string> env)
{
    SpawnArrays arrays;
    // The first argument is the program as the caller wrote it: "ls" with {"-l"} gives "ls", "-l",
    // null.
    arrays.argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        arrays.argv.push_back(const_cast<char*>(arg.c_str()));
    arrays.argv.push_back(nullptr);
    for (const std::string& entry : env)
        arrays.envp.push_back(const_cast<char*>(entry.c_str()));
    arrays.envp.push_back(nullptr);
    return arrays;
}

std::optional<std::string> spawn_program_path(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    // An unset PATH is searched as an empty one.
    return find_program_on_path(program, env_var("PATH").value_or(""));
}

} // namespace quarnel::platform
