// tools/ssh/child_command.h: the child process of one `ssh` (or `scp`) run, not yet started:
// its program, arguments and an environment without provider keys that never asks for a
// password; any thread.
#pragma once

#include "platform/child_spawn.h"
#include "tools/ssh/ssh_failure.h"
#include "tools/ssh/tool_state.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The program (searched on PATH when bare) with the arguments, stdin from the null device,
// credentials scrubbed, SSH_ASKPASS_REQUIRE=never and, with a run name, QUARNEL_RUN set to its
// run-scoped name.
std::expected<platform::SpawnRequest, SshFailure> ssh_child_command(const std::string& program, const SshArgs& args,
                                                                    const std::optional<std::string>& run_name);

// The whole `ssh` child of one remote command: its known-hosts files, its arguments, its child.
std::expected<platform::SpawnRequest, SshFailure> ssh_command_build(SshToolState& state,
                                                                    const SshDestination& destination,
                                                                    std::string_view command,
                                                                    const SshOptions& options,
                                                                    const std::optional<std::string>& run_name,
                                                                    const std::function<bool()>& cancelled = {});

} // namespace quarnel::tools
