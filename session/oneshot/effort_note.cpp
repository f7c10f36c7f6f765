#include "session/oneshot/effort_note.h"

#include "accounts/capability/resolver/resolve.h"
#include "state/lang/lang.h"

#include <algorithm>

namespace quarnel::session {

std::optional<std::string> effort_note_text(std::string_view level, ModelEffortKind kind,
                                            const std::vector<std::string>& levels)
{
    std::string_view reason;
    switch (kind) {
    case ModelEffortKind::Unknown:
        reason = "not sent: the provider's levels are unknown";
        break;
    case ModelEffortKind::NoLevel:
        if (level == "off")
            return std::nullopt;
        reason = "not sent: the model takes no effort level";
        break;
    case ModelEffortKind::Fixed:
        reason = "fixed by the provider";
        break;
    case ModelEffortKind::Levels:
        if (level == "off" || std::find(levels.begin(), levels.end(), level) != levels.end())
            return std::nullopt;
        reason = "not a provider's level: its default goes";
        break;
    }
    return state::translate_filled("effort {}: {}", {level, state::translate_ui_text(reason)});
}

std::optional<std::string> oneshot_effort_note(const agent::AgentState& agent)
{
    if (agent.effort_text.empty())
        return std::nullopt;
    const std::optional<agent::ConnectionCapabilities>& bound = agent.observations.bound;
    if (!bound || !bound->set.record)
        return std::nullopt;
    accounts::ResolveContext context;
    context.scope = bound->scope;
    const Result<accounts::ResolvedCapabilities> resolved =
        accounts::capabilities_resolve(context, bound->set.record, accounts::RequestedControls{});
    if (!resolved)
        return std::nullopt;
    const auto& efforts = resolved->facts.efforts;
    ModelEffortKind kind = ModelEffortKind::Unknown;
    switch (efforts.state) {
    case ai::capability::ControlState::Unknown:
        kind = ModelEffortKind::Unknown;
        break;
    case ai::capability::ControlState::Unsupported:
        kind = ModelEffortKind::NoLevel;
        break;
    case ai::capability::ControlState::Fixed:
        kind = ModelEffortKind::Fixed;
        break;
    case ai::capability::ControlState::Controllable:
        kind = ModelEffortKind::Levels;
        break;
    }
    return effort_note_text(agent.effort_text, kind, efforts.payload.names);
}

} // namespace quarnel::session
