// agent/permissions/ssh_local_ban.h: the hard ban on `ssh_get` calls whose local target does not
// fit the copy: a directory where a file is expected, or a directory that is there and not empty
// where a host's directory is to land. Reads the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The refusal text for an `ssh_get` call, or none (every other tool, and every file-system error
// but a target that is there and cannot be listed).
std::optional<std::string> ssh_get_local_ban(std::string_view tool_name, std::string_view arguments,
                                             const std::filesystem::path& working_dir);

// GATE_SERVICES.ssh_copy_local_check set to this ban, keeping the discard guard.
void ssh_get_local_ban_install();

} // namespace quarnel::agent
