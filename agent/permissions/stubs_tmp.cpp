// Placeholders until each module is filled in; every one answers the conservative value.
#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/rules/rule_suggest.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/rules/rules_writer.h"
#include "agent/permissions/rules/ssh_host_rules.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/read_only_classifier.h"
#include "agent/permissions/shell/read_only_programs.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "agent/permissions/shell/ssh_call_preview.h"

namespace quarnel::agent {

std::string_view program_base_name(std::string_view word) { return word; }
std::string_view interpreter_name_strip_version(std::string_view name) { return name; }
bool rule_runs_foreign_code(const PermissionRule&) { return true; }
bool rule_is_broad_foreign_grant(const PermissionRule&) { return true; }
bool rule_gh_changes_shared_state(std::string_view) { return true; }
bool gh_read_only_pair(std::string_view, std::string_view) { return false; }

std::optional<PermissionRule> rule_parse(std::string_view, RuleOrigin) { return std::nullopt; }
bool rule_pattern_match(std::string_view, std::string_view) { return false; }
bool rule_wildcard_match(std::string_view, std::string_view) { return false; }
bool rule_matches_target(const PermitSession&, std::string_view, std::string_view, const RuleTarget&) { return false; }
bool rule_matches_command(std::string_view, std::string_view, std::string_view, const std::filesystem::path&)
{
    return false;
}
bool command_line_is_plain(std::string_view) { return false; }
std::optional<PermissionRule> allow_rule_find(const PermitSession&, std::span<const PermissionRule>, std::string_view,
                                              std::string_view, const RuleTarget&, state::PermissionMode,
                                              const HarmlessTest&,
                                              const std::function<std::optional<std::filesystem::path>(std::string_view)>&)
{
    return std::nullopt;
}
std::optional<std::string> path_relative_to(const std::filesystem::path&, const std::filesystem::path&)
{
    return std::nullopt;
}
std::string path_normalize_for_compare(std::string_view path) { return std::string(path); }
bool string_lists_equal(std::span<const std::string_view> a, std::span<const std::string_view> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
bool model_id_has_prefix(std::span<const std::string_view>, std::string_view) { return false; }

std::optional<std::string> rule_suggest_for_call(std::string_view, const RuleTarget&, const std::filesystem::path&,
                                                 const std::optional<std::filesystem::path>&,
                                                 const std::function<bool(std::string_view)>&)
{
    return std::nullopt;
}

RulesItem rules_file_next_item(RulesReader&) { return {}; }
void rules_file_load(const std::filesystem::path&, bool, const std::filesystem::path&, RuleSet&) {}
void rules_file_parse(std::string_view, bool, const std::filesystem::path&, RuleSet&) {}
bool project_section_matches(std::string_view, const std::filesystem::path&) { return false; }
std::string rules_summary_text(const RuleSet&) { return {}; }
void rules_summary_publish(PermitSharedState&, const RuleSet&) {}
state::PermissionMode permit_rules_reload(PermitSession&) { return state::PermissionMode::Ask; }

Result<void> rule_remember_allow(const std::filesystem::path&, const std::filesystem::path&, std::string_view)
{
    return std::unexpected(Error::not_available("rules file writer"));
}
Result<std::string> rules_file_read_text(const std::filesystem::path&)
{
    return std::unexpected(Error::not_available("rules file reader"));
}
SectionLocation rules_file_locate_section(std::string_view, const std::optional<std::filesystem::path>&) { return {}; }
void rules_file_insert_line(std::string&, std::string_view, bool, size_t, const std::filesystem::path&) {}
std::string toml_quote_string(std::string_view) { return {}; }

std::optional<SshTarget> ssh_target_parse(std::string_view) { return std::nullopt; }
bool ssh_option_accept(SshTarget&, std::string_view, std::string_view) { return false; }
int ssh_host_key_checking_rank(const std::optional<std::string>&) { return 9; }
bool ssh_remote_command_plain(std::string_view, const std::function<bool(std::string_view)>&) { return false; }
bool pattern_is_ssh_host_rule(std::string_view) { return false; }
bool ssh_rule_matches_command(std::string_view, std::string_view, std::string_view, const std::filesystem::path&)
{
    return false;
}

std::optional<std::vector<std::string>> ps_split_statements(std::string_view) { return std::nullopt; }
std::optional<std::vector<std::string>> ps_split_words(std::string_view) { return std::nullopt; }
std::string command_key(std::string_view word) { return std::string(word); }
bool has_provider_prefix(std::string_view) { return true; }
bool ps_has_unjudged_construct(std::string_view) { return true; }
bool ps_keeps_location(std::string_view) { return false; }
std::optional<std::filesystem::path> path_rest_below(const std::filesystem::path&, const std::filesystem::path&)
{
    return std::nullopt;
}

bool permit_classify_shell_command(std::string_view, std::span<const std::string_view>, bool, const ReadOnlyPredicates&)
{
    return false;
}

bool flag_in_list(std::string_view, std::span<const std::string_view>) { return true; }
bool program_has_denied_flag(std::string_view, std::span<const std::string>) { return true; }
bool git_read_only(std::span<const std::string>) { return false; }
bool git_branch_has_writing_flag(std::span<const std::string>) { return true; }
bool git_remote_args_ok(std::span<const std::string>) { return false; }
bool cargo_read_only(std::span<const std::string>, bool) { return false; }
bool args_have_check(std::span<const std::string>) { return false; }

platform::Installed<AutomaticShellIsPowerShell> AUTOMATIC_SHELL_IS_POWERSHELL;
std::optional<RuleCommandList> command_list_for_rules(const PermitSession&, std::string_view, bool) { return std::nullopt; }
bool permit_session_uses_powershell(const PermitSession&) { return false; }

SshPreview ssh_call_preview(std::string_view, std::string_view) { return SshRefused{"ssh checks not available yet"}; }
std::optional<SshDestination> parse_ssh_destination(std::string_view) { return std::nullopt; }
std::variant<SshOptions, std::string> ssh_common_options(const json::ToolArgs&)
{
    return std::string("ssh checks not available yet");
}
void ssh_command_prefix(std::string&, std::string_view, std::string_view, const std::optional<std::string>&,
                        const SshOptions&)
{
}
void shell_quote_word(std::string&, std::string_view, bool) {}

} // namespace quarnel::agent
