// agent/permissions/analysis_bridge.h: the gate's one door to the command-line analysers, the
// rule grammar and the rules file (agent/permissions/shell/ and agent/permissions/rules/); every
// function here forwards to its owner. Pure apart from what the owners read; any thread.
#pragma once

#include "agent/permissions/call_target.h"
#include "agent/permissions/rule_set.h"
#include "agent/permissions/session.h"
#include "platform/error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {
struct ToolCall;
}

namespace quarnel::agent::bridge {

// The simple commands of a command line for rule matching, and whether a script wrapper was
// replaced by its command.
struct RuleCommandList {
    std::vector<std::string> commands;
    bool unwrapped = false;
};
std::optional<RuleCommandList> command_list_for_rules(const PermitSession& session, std::string_view command,
                                                      bool check_typescript_file);

// Leading assignments (when asked) and known wrappers (env, sudo, doas, xargs, exec, command,
// nice, timeout, time -p, ...) cut from a simple command.
std::string_view strip_command_prefixes(std::string_view command, bool strip_assignments);
// The words of one simple command, quotes and escapes resolved.
std::vector<std::string> shell_tokenize_words(std::string_view command);
// A word after its last `/` or backslash, without a trailing `.exe`.
std::string program_base_name(std::string_view word);
// The simple commands of a POSIX command line; none when it cannot be split.
std::optional<std::vector<std::string>> shell_split_command_line(std::string_view text);

// The rule grammar.
std::optional<PermissionRule> rule_parse(std::string_view text, RuleOrigin origin);
bool rule_pattern_match(std::string_view pattern, std::string_view text);
bool rule_matches_target(const PermitSession& session, std::string_view pattern, std::string_view arguments,
                         const CallTarget& target);
const PermissionRule* allow_rule_find(const PermitSession& session, const std::vector<PermissionRule>& allow,
                                      const ToolCall& call, const CallTarget& target, state::PermissionMode mode);
bool rule_matches_command(std::string_view pattern, std::string_view entry, std::string_view line,
                          const std::filesystem::path& working_dir);
bool rule_runs_foreign_code(const PermissionRule& rule);
bool rule_is_broad_foreign_grant(const PermissionRule& rule);
std::optional<std::string> rule_suggest_for_call(std::string_view kind, const CallTarget& target,
                                                 const std::filesystem::path& working_dir,
                                                 const std::optional<std::filesystem::path>& home,
                                                 const std::function<bool(std::string_view)>& harmless);

// The rules file: writes an allow rule into the person's own file in the project's section, and
// publishes the summary of a rule set.
Result<void> rule_remember_allow(const std::filesystem::path& config_dir, const std::filesystem::path& project,
                                 const PermissionRule& rule);
void rules_summary_publish(PermitSharedState& shared, const RuleSet& rules);

// ssh calls: a refusal reason, or the equivalent command line, or neither (not an ssh tool).
struct SshPreview {
    std::optional<std::string> refusal;
    std::optional<std::string> command_line;
};
SshPreview ssh_call_preview(std::string_view tool_name, std::string_view arguments);
// The plain `ssh` command lines `bash(...)` rules are matched against for an ssh call: the jump
// host's, then the full and the short form for each host of an ssh_run.
std::vector<std::string> ssh_rule_candidates(std::string_view tool_name, std::string_view arguments);

// The read-only judgement of one statement of either shell, and the leading-cd helpers.
bool command_read_only(const PermitSession& session, std::string_view statement, const std::filesystem::path& base);
bool command_line_is_plain(std::string_view line);
std::optional<std::filesystem::path> posix_cd_prefix_dir(std::string_view statement, const PermitSession& session);
std::optional<std::vector<std::string>> ps_split_statements(std::string_view text);
bool ps_keeps_location(std::string_view text);
std::optional<std::filesystem::path> ps_cd_prefix_dir(std::string_view statement,
                                                      const std::filesystem::path& working_dir,
                                                      const std::optional<std::filesystem::path>& home);

} // namespace quarnel::agent::bridge
