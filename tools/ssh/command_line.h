// tools/ssh/command_line.h: the exact argument lists of the OpenSSH client (`ssh`, and the
// shared options of `scp`), the run's known-hosts file names and the short stderr tail;
// any thread.
#pragma once

#include "tools/ssh/destination.h"
#include "tools/ssh/ssh_options.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

using SshArgs = std::vector<std::string>;

struct SshSettings {
    std::string ssh_program = "ssh";
    std::string scp_program = "scp";
    std::string run_id;
    std::vector<std::string> ancestor_run_ids;
    std::optional<std::filesystem::path> config_file; // QUARNEL_SSH_CONFIG
    std::chrono::seconds kept_idle_limit{3600};
    std::chrono::seconds connect_timeout{15};
};

// "-o BatchMode=yes", "-o LogLevel=ERROR", "-o ClearAllForwardings=yes" and "-F FILE" when set.
void ssh_common_options(const SshSettings& settings, SshArgs& args);

// UserKnownHostsFile with every file quoted (and UpdateHostKeys=no) when the list is not empty;
// StrictHostKeyChecking=accept-new when asked to accept a new key, else =yes.
void ssh_host_key_options(SshArgs& args, bool accept_new, const std::vector<std::filesystem::path>& known_hosts);

// "-p PORT" when given, "--", then [user@]host without brackets.
void ssh_destination_args(const SshDestination& destination, SshArgs& args);

// The whole argument list of one `ssh` run, the remote command last and never read as an option.
SshArgs ssh_session_args(const SshSettings& settings, const SshDestination& destination, const SshOptions& options,
                         const std::vector<std::filesystem::path>& known_hosts, std::string_view command);

// RUN_ID/known_hosts-HASH inside the scratch directory: the file where this run keeps the host
// keys it accepted for the destination text.
std::filesystem::path ssh_run_known_hosts_file(const std::filesystem::path& scratch, std::string_view run_id,
                                               std::string_view destination_text);

// The words of an ssh error output joined by single blanks; past 600 bytes only the end, after "…".
std::string ssh_stderr_tail(std::string_view text);

} // namespace quarnel::tools
