// tools/shell/spawner.h: starts one command line in the chosen shell with the child's
// environment prepared (editors, pagers, git settings, scrubbed keys, the settings' PATH and
// pairs) and, through shell_run_command, supervises it; any thread.
#pragma once

#include "platform/child_spawn.h"
#include "platform/error.h"
#include "tools/shell/runner.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::tools {

using EnvPair = std::pair<std::string, std::string>;

struct ShellSpawn {
    platform::ChildProcess child;
};

// Sets NAME=VALUE in a child's environment ("NAME=VALUE" entries), replacing an entry of the
// same name; names compare exactly, as the system does.
void env_set(std::vector<std::string>& env, std::string_view name, std::string_view value);

// Starts the command; the child is in its own process group and the process-tree table.
// Error texts: "the command holds a NUL byte: the command was not run", the shell choice's,
// "the working directory {} is gone: the command was not run", or "{shell} in the directory
// {dir}: {reason}".
Result<ShellSpawn> shell_spawn_command(const std::string& command, const std::string& working_dir,
                                       const std::vector<EnvPair>& extra_env,
                                       const std::optional<std::string>& run_name);

// Spawns and supervises the command with child_run_captured.
Result<CommandOutcome> shell_run_command(const std::string& command, const std::string& working_dir,
                                         const RunLimits& limits, const std::function<bool()>& cancelled,
                                         std::optional<HandoffConfig> handoff,
                                         const std::optional<std::string>& run_name);

// The settings' bash_path directories and environment pairs for every later child.
void shell_env_overlay_set(std::vector<std::string> path_dirs, std::vector<EnvPair> env_pairs);

// Records the running session's id for QUARNEL_SESSION of shell children (only when the
// program itself was started without QUARNEL_SESSION).
void session_export_env(const std::string& session_id);
std::optional<std::string> session_id_for_children();

// The arguments after the shell's path, and the script written to standard input when a
// PowerShell script is too long for the command line (exposed for tests).
struct ShellInvocation {
    std::vector<std::string> args;
    std::optional<std::string> stdin_script;
};
ShellInvocation shell_invocation(bool is_powershell, const std::string& command);

// The environment a shell child gets (exposed for tests): the program's environment with the
// fixed entries, the overlay, the git settings and the caller's pairs applied.
std::vector<std::string> shell_child_environment(bool is_powershell, const std::vector<EnvPair>& extra_env,
                                                 const std::optional<std::string>& scoped_run_name);

} // namespace quarnel::tools
