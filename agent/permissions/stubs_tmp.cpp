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
