#include "session/oneshot/effort_note.h"

#include "accounts/capability/resolver/resolve.h"
#include "accounts/credentials/endpoint_names.h"
#include "agent/capability_wiring.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quarnel::session {

std::optional<std::string> oneshot_effort_note_text(std::string_view level, agent::EffortProviderMode mode,
                                                    const std::optional<std::string>& sent)
{
    // The exchange fits a level the model does not list to one it does, so the note tells what
    // the request carried; "off" is honoured by sending none where the model has levels.
    agent::EffortRequestSettings request;
    request.mode = mode;
    request.sent = sent;
    request.off_by_omission = mode == agent::EffortProviderMode::Levels;
    const std::optional<std::string> reason = agent::effort_note_text(agent::effort_note_code(request, level));
    if (!reason)
        return std::nullopt;
    return state::translate_filled("effort {}: {}", {level, *reason});
}

std::optional<std::string> oneshot_effort_note(const agent::AgentState& agent)
{
    if (agent.effort_text.empty())
        return std::nullopt;
    const std::optional<agent::ConnectionCapabilities>& bound = agent.observations.bound;
    if (!bound || agent::capability_set_names_nothing(bound->set))
        return std::nullopt;
    accounts::ResolveContext context;
    context.scope = bound->scope;
    const Result<accounts::ResolvedCapabilities> resolved =
        accounts::capabilities_resolve(context, bound->set.record, accounts::RequestedControls{});
    if (!resolved)
        return std::nullopt;
    // The connection's own way of switching thinking off carries "off" whatever its levels are.
    using Off = ai::capability::OffValue::State;
    const Off off = resolved->facts.off_value.state;
    if (agent.effort_text == "off" && (off == Off::Omit || off == Off::DisabledMode || off == Off::Word))
        return std::nullopt;
    const auto& efforts = resolved->facts.efforts;
    agent::EffortProviderMode mode = agent::EffortProviderMode::Unknown;
    switch (efforts.state) {
    case ai::capability::ControlState::Unknown:
        mode = agent::EffortProviderMode::Unknown;
        break;
    case ai::capability::ControlState::Unsupported:
        mode = agent::EffortProviderMode::None;
        break;
    case ai::capability::ControlState::Fixed:
        mode = agent::EffortProviderMode::Fixed;
        break;
    case ai::capability::ControlState::Controllable:
        mode = agent::EffortProviderMode::Levels;
        break;
    }
    std::optional<std::string> sent = agent.observations.sent_effort_word;
    // An outside agent's own wire carries a level only as the model lists it; nothing fits it.
    if (accounts::account_is_outside_agent(agent.account_text)) {
        const std::vector<std::string>& listed = efforts.payload.names;
        sent.reset();
        if (std::ranges::find(listed, agent.effort_text) != listed.end())
            sent = agent.effort_text;
    }
    return oneshot_effort_note_text(agent.effort_text, mode, sent);
}

} // namespace quarnel::session
