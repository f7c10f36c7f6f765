// agent/permissions/shell/ssh_call_preview.h: the checks of the ssh tools' arguments that keep
// ssh and scp from reading them as something else, and the equivalent ssh or scp command line
// of a call. Pure, any thread.
#pragma once

#include "json/tool_args.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

struct SshDestination {
    std::string name; // user@host or host
    std::optional<std::string> port;
    bool operator==(const SshDestination&) const = default;
};

struct SshOptions {
    std::optional<std::string> key;
    std::optional<std::string> jump;
    bool accept_new = false;
};

// The three answers: no judgement, refused with a message, or the equivalent command line.
struct SshNoJudgement {};
struct SshRefused {
    std::string message;
};
struct SshCommandLine {
    std::string line;
};
using SshPreview = std::variant<SshNoJudgement, SshRefused, SshCommandLine>;

SshPreview ssh_call_preview(std::string_view tool, std::string_view arguments);
std::optional<SshDestination> parse_ssh_destination(std::string_view text);
// The options, or the refusal message.
std::variant<SshOptions, std::string> ssh_common_options(const json::ToolArgs& arguments);
void ssh_command_prefix(std::string& out, std::string_view program, std::string_view port_flag,
                        const std::optional<std::string>& port, const SshOptions& options);
void shell_quote_word(std::string& out, std::string_view text, bool split_words);

// The plain `ssh` command lines that `bash(...)` rules are matched against for an ssh call the
// preview accepts: the jump host's first, then for each host of an `ssh_run` the full form (with
// the call's options) and the short form (port only); no repeats. Empty for any other call.
std::vector<std::string> ssh_rule_candidates(std::string_view tool, std::string_view arguments);

} // namespace quarnel::agent
