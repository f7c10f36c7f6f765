// platform/spawn_signals.h: what every process spawn shares (default signal state, argument arrays); used only by
// the platform's process spawning, any thread.
#pragma once

#include <optional>
#include <spawn.h>
#include <span>
#include <string>
#include <vector>

namespace quarnel::platform {

// The program blocks SIGINT and SIGTERM in every thread and ignores SIGPIPE; a child would
// inherit both across exec. This sets the spawn attributes so that the child starts with an
// empty signal mask and SIGINT, SIGTERM and SIGPIPE at their default actions. Returns the
// first error of the posix_spawnattr calls, or 0.
int spawn_attr_default_signals(posix_spawnattr_t* attr);

// The null-ended argument and environment arrays posix_spawn takes; they point into the
// strings given, which must outlive them.
struct SpawnArrays {
    std::vector<char*> argv;
    std::vector<char*> envp;
};
SpawnArrays spawn_arrays(const std::string& program, std::span<const std::string> args,
                         std::span<const std::string> env);

// The program to start: `program` itself when it holds "/", else the first executable of that
// name in the absolute entries of the process's PATH (never an empty or relative entry, which
// would start a program from whatever directory the process is in); none when not found.
std::optional<std::string> spawn_program_path(const std::string& program);

} // namespace quarnel::platform
