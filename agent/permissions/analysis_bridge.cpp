#include "agent/permissions/analysis_bridge.h"


namespace quarnel::agent {

RuleTarget rule_target_of(const CallTarget& target)
{
    RuleTarget out;
    if (const auto* command = std::get_if<TargetCommand>(&target)) {
        out.kind = RuleTargetKind::Command;
        out.text = command->text;
    } else if (const auto* path = std::get_if<TargetPath>(&target)) {
        out.kind = RuleTargetKind::Path;
        out.path = path->path;
    } else if (const auto* mcp = std::get_if<TargetMcp>(&target)) {
        out.kind = RuleTargetKind::Mcp;
        out.text = mcp->text;
    } else if (const auto* type = std::get_if<TargetSubagentType>(&target)) {
        out.kind = RuleTargetKind::SubagentType;
        out.text = type->text;
    } else if (const auto* web = std::get_if<TargetWeb>(&target)) {
        out.kind = RuleTargetKind::Web;
        out.text = web->host;
    }
    return out;
}

// FIXME: the read-only judgement of a statement belongs to the command analysers; until they
// give it, no statement is judged read-only and no leading directory change is followed.
bool command_read_only(const PermitSession&, std::string_view, const std::filesystem::path&)
{
    return false;
}

std::optional<std::filesystem::path> posix_cd_prefix_dir(std::string_view, const PermitSession&)
{
    return std::nullopt;
}

std::optional<std::filesystem::path> ps_cd_prefix_dir(std::string_view, const std::filesystem::path&,
                                                      const std::optional<std::filesystem::path>&)
{
    return std::nullopt;
}

} // namespace quarnel::agent
