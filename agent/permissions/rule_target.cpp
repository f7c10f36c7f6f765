/*
 * Flattens the call target variant into the record that permission rules are matched against: the
 * alternative held decides the kind and which one field, text or path, is filled.
 */
#include "agent/permissions/rule_target.h"


namespace quarnel::agent {

RuleTarget rule_target_of(const CallTarget& target)
{
    // The field a branch leaves alone keeps its default, and so does the kind when no branch
    // applies.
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

} // namespace quarnel::agent
