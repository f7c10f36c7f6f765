#include "agent/permissions/analysis_bridge.h"

// FIXME: forwards to the command analysers and the rule grammar once they are in; until then
// nothing is judged read-only, no command list is known and no rule matches.

namespace quarnel::agent::bridge {

std::optional<RuleCommandList> command_list_for_rules(const PermitSession&, std::string_view, bool)
{
    return std::nullopt;
}

std::string_view strip_command_prefixes(std::string_view command, bool)
{
    return command;
}

std::vector<std::string> shell_tokenize_words(std::string_view)
{
    return {};
}

std::string program_base_name(std::string_view word)
{
    return std::string(word);
}

std::optional<std::vector<std::string>> shell_split_command_line(std::string_view)
{
    return std::nullopt;
}

std::optional<PermissionRule> rule_parse(std::string_view, RuleOrigin)
{
    return std::nullopt;
}

bool rule_pattern_match(std::string_view, std::string_view)
{
    return false;
}

bool rule_matches_target(const PermitSession&, std::string_view, std::string_view, const CallTarget&)
{
    return false;
}

const PermissionRule* allow_rule_find(const PermitSession&, const std::vector<PermissionRule>&, const ToolCall&,
                                      const CallTarget&, state::PermissionMode)
{
    return nullptr;
}

bool rule_matches_command(std::string_view, std::string_view, std::string_view, const std::filesystem::path&)
{
    return false;
}

bool rule_runs_foreign_code(const PermissionRule&)
{
    return true;
}

bool rule_is_broad_foreign_grant(const PermissionRule&)
{
    return true;
}

std::optional<std::string> rule_suggest_for_call(std::string_view, const CallTarget&, const std::filesystem::path&,
                                                 const std::optional<std::filesystem::path>&,
                                                 const std::function<bool(std::string_view)>&)
{
    return std::nullopt;
}

Result<void> rule_remember_allow(const std::filesystem::path&, const std::filesystem::path&, const PermissionRule&)
{
    return std::unexpected(Error::not_available("the rules file writer"));
}

void rules_summary_publish(PermitSharedState&, const RuleSet&) {}

SshPreview ssh_call_preview(std::string_view tool_name, std::string_view)
{
    if (tool_name == "ssh_run" || tool_name == "ssh_put" || tool_name == "ssh_get")
        return {"the ssh call check is not available yet", std::nullopt};
    return {};
}

std::vector<std::string> ssh_rule_candidates(std::string_view, std::string_view)
{
    return {};
}

bool command_read_only(const PermitSession&, std::string_view, const std::filesystem::path&)
{
    return false;
}

bool command_line_is_plain(std::string_view)
{
    return false;
}

std::optional<std::filesystem::path> posix_cd_prefix_dir(std::string_view, const PermitSession&)
{
    return std::nullopt;
}

std::optional<std::vector<std::string>> ps_split_statements(std::string_view)
{
    return std::nullopt;
}

bool ps_keeps_location(std::string_view)
{
    return false;
}

std::optional<std::filesystem::path> ps_cd_prefix_dir(std::string_view, const std::filesystem::path&,
                                                      const std::optional<std::filesystem::path>&)
{
    return std::nullopt;
}

} // namespace quarnel::agent::bridge
