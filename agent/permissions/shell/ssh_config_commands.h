// agent/permissions/shell/ssh_config_commands.h: the local commands an ssh client configuration
// names (LocalCommand, ProxyCommand, KnownHostsCommand, `Match exec`), read from the file and
// the files it includes, so that what ssh runs on this machine meets the command rules. Reads
// files, runs nothing; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct SshConfigCommands {
    std::vector<std::string> commands;
    // Why some of what the configuration may run could not be read (an include by pattern, a
    // file too large); empty when all of it was.
    std::string unknown;
    // A `Match exec` runs its command whenever ssh merely reads the configuration.
    bool matches_by_command = false;
};

inline constexpr std::string_view SSH_CONFIG_UNREAD =
    "ssh reads a configuration file whose commands could not all be read";

// The commands of the configuration ssh reads: `file` when given (-F), else the person's
// ~/.ssh/config and the system's /etc/ssh/ssh_config. A file that does not exist names nothing.
SshConfigCommands ssh_config_commands(const std::optional<std::filesystem::path>& file,
                                      const std::optional<std::filesystem::path>& home);

} // namespace quarnel::agent
