// agent/permissions/rules/ssh_host_rules.h: rules of the form `bash(ssh [options] [user@]host *)`:
// the ssh invocation parser, the comparison of a command with such a rule, and the test that a
// remote command is one plain command. Pure apart from one file look-up; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SshTarget {
    std::string program;
    std::string host;
    std::optional<std::string> user;
    std::optional<std::string> port;
    std::optional<std::string> jump;
    std::vector<std::string> identities; // sorted
    std::optional<std::string> strict_host_key_checking; // "no", "yes" or "accept-new"
    bool known_hosts_to_null = false;
    size_t prefix_len = 0; // bytes up to the end of the host word
};

std::optional<SshTarget> ssh_target_parse(std::string_view text);
bool ssh_option_accept(SshTarget& target, std::string_view option, std::string_view argument);
int ssh_host_key_checking_rank(const std::optional<std::string>& value);
bool ssh_remote_command_plain(std::string_view remote, const std::function<bool(std::string_view file)>& stdin_ok);
// The pattern is exactly an ssh host rule: its parse's prefix, a space and '*'.
bool pattern_is_ssh_host_rule(std::string_view pattern);
// The ssh branch of the command match: `command` (one entry of `line`'s command list) against an
// ssh host rule.
bool ssh_rule_matches_command(std::string_view pattern, std::string_view command, std::string_view line,
                              const std::filesystem::path& working_dir);

} // namespace quarnel::agent
