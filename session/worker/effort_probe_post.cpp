// session/worker/effort_probe_post.cpp: the effort probe the worker sends the UI.
#include "session/worker/effort_probe_post.h"

#include "agent/capability_wiring.h"
#include "agent/model_resolve.h"
#include "agent/provider_connection.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

namespace {

// The probe's tier mode is not learned here.
constexpr uint8_t TIER_MODE_UNKNOWN = 8;

} // namespace

EffortProbeRecord effort_probe_record(const accounts::ResolvedCapabilities& resolved)
{
    using ai::capability::ControlState;
    const auto& efforts = resolved.facts.efforts;
    EffortProbeRecord probe;
    switch (efforts.state) {
    case ControlState::Unknown:
        probe.kind = EffortProbeKind::Unknown;
        return probe;
    case ControlState::Unsupported:
        probe.kind = EffortProbeKind::NoControl;
        return probe;
    case ControlState::Fixed: {
        probe.kind = EffortProbeKind::NativeWord;
        const auto& fixed = efforts.payload.default_effort;
        if (fixed.state == ai::capability::DefaultWord::State::Known)
            probe.word = fixed.value;
        else if (!efforts.payload.names.empty())
            probe.word = efforts.payload.names.front();
        return probe;
    }
    case ControlState::Controllable:
        probe.kind = EffortProbeKind::Names;
        probe.names = resolved.remaining_efforts.value_or(efforts.payload.names);
        probe.refused = resolved.refused_efforts;
        return probe;
    }
    return probe;
}

std::optional<AppEventModelEffortsLoaded> effort_probe_event(const agent::AgentState& agent,
                                                             turn::TurnConnection& connection)
{
    if (!connection.connection || agent.model.empty())
        return std::nullopt;
    const agent::ResolutionInput input =
        agent::resolution_input_fill(agent, agent::connection_wire_dialect(*connection.connection));
    agent::ExchangeObservations observations = agent.observations;
    if (!observations.bound)
        observations.bound = agent::connection_model_capabilities(*connection.connection, agent.model);
    // A model the connection's list does not name has no levels to tell.
    if (!observations.bound || agent::capability_set_names_nothing(observations.bound->set))
        return std::nullopt;
    Result<std::optional<accounts::ResolvedCapabilities>> resolved = agent::agent_resolution_run(observations, input);
    // A refusal of the store is the next request's to report; the probe says nothing then.
    if (!resolved || !*resolved)
        return std::nullopt;
    return AppEventModelEffortsLoaded{agent.model, agent.account_text, effort_probe_record(**resolved),
                                      TIER_MODE_UNKNOWN};
}

bool effort_probe_post(const agent::AgentState& agent, turn::TurnConnection& connection,
                       const AppEventSender& app)
{
    std::optional<AppEventModelEffortsLoaded> probe = effort_probe_event(agent, connection);
    return probe && app_event_post(app, std::move(*probe));
}

} // namespace quarnel::session
