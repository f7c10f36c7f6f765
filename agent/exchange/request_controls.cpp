#include "agent/exchange/request_controls.h"

#include "ai/effort.h"
#include "agent/agent_session.h"
#include "agent/effort_words.h"
#include "state/models/model_ref.h"


namespace quarnel::agent {

namespace {

constexpr uint8_t NO_LEVEL = 6;

// A capability record lets the request choose the verbosity when it declares the control and no
// refusal of it was observed.
std::optional<bool> verbosity_record_allows(const ExchangeObservations& obs)
{
    using Kind = ai::capability::CapabilityObservation::Kind;
    // A refusal an earlier run wrote to the capability cache stands as well as one of this run.
    if (obs.bound && obs.bound->set.record)
        for (const ai::capability::CapabilityObservation& seen : obs.bound->set.record->observations)
            if (seen.kind == Kind::RefusedVerbosity)
                return false;
    if (!obs.request || !obs.request->resolved)
        return std::nullopt;
    for (const ObservationEntry& entry : obs.observations)
        if (entry.observation.kind == Kind::RefusedVerbosity)
            return false;
    return obs.request->resolved->facts.verbosity.state == ai::capability::ControlState::Controllable;
}

VerbosityInputs verbosity_inputs(AgentState& agent, ai::WireDialect dialect)
{
    const RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    VerbosityInputs in;
    in.dialect = dialect;
    in.provider = account_provider(agent.account_text);
    in.model = state::model_ref_split(agent.model).name;
    in.refused = agent.observations.switches.verbosity_off;
    in.plain_prompt = assembly.overlay.persona_suppressed || assembly.overlay.overlay_blocked;
    in.record_allows = verbosity_record_allows(agent.observations);
    in.session = assembly.verbosity;
    in.per_model = &assembly.model_verbosity;
    return in;
}

} // namespace

bool request_retention_24h(const AgentState& agent)
{
    // The retention is the one request_controls_build sends: the bound record's, once
    // resolution gave the request its controls.
    const ExchangeObservations& obs = agent.observations;
    return obs.request && obs.bound && obs.bound->adjustments.texts[3] == "24h";
}

PromptCacheProfile prompt_cache_profile_for(const AgentState& agent)
{
    const std::string_view provider = account_provider(agent.account_text);
    return prompt_cache_profile(provider, provider_cache_family(provider), state::model_ref_split(agent.model).name,
                                request_retention_24h(agent));
}

ai::ThinkingMode request_thinking_mode(const ai::capability::ThinkingMode& mode)
{
    using Kind = ai::capability::ThinkingMode::Kind;
    switch (mode.kind) {
    case Kind::Disabled:
        return {ai::ThinkingMode::Kind::Disabled, {}};
    case Kind::Enabled:
        return {ai::ThinkingMode::Kind::Enabled, {}};
    case Kind::Adaptive:
        return {ai::ThinkingMode::Kind::Adaptive, {}};
    case Kind::Native:
        break;
    }
    return {ai::ThinkingMode::Kind::Custom, mode.word};
}

void request_thinking_apply(const accounts::EffectiveControls& effective, ai::RequestControls& controls)
{
    if (effective.thinking_mode)
        controls.thinking_mode = request_thinking_mode(*effective.thinking_mode);
    controls.thinking_budget = effective.thinking_budget;
}

void request_adjustments_apply(const WireAdjustments& adjustments, ai::RequestControls& controls)
{
    controls.temperature_allowed = adjustments.kind_flag;
    controls.prompt_cache_key_allowed = adjustments.ultramarine;
    controls.cache_control_allowed = adjustments.router;
    controls.model_at_prefix = adjustments.cloudflare;
    controls.prefill_partial = adjustments.moonshot;
    // The Gemini marker 1 asks for the model's thoughts; 2 leaves the member out.
    if (adjustments.gemini_marker == 1)
        controls.thinking_summaries = true;
}

ai::RequestControls request_controls_build(AgentState& agent, ai::WireDialect dialect, uint32_t output_limit,
                                           bool context_clearing)
{
    ExchangeObservations& obs = agent.observations;
    ExchangeSwitches& switches = obs.switches;
    ai::RequestControls controls;
    const RequestCapability* capability = obs.request ? &*obs.request : nullptr;
    // Without resolved controls only Anthropic Messages, which cannot go without one, states the
    // output limit; every connection the capability wiring serves has resolved controls.
    if (output_limit != 0 && (capability || dialect == ai::WireDialect::AnthropicMessages))
        controls.max_tokens = output_limit;

    if (capability) {
        controls.reasoning_effort = capability->effort_word;
        request_thinking_apply(capability->controls.effective, controls);
        if (obs.bound) {
            const WireAdjustments& adjustments = obs.bound->adjustments;
            // How thinking is shown goes only with thinking that runs: the disabled form of the
            // member takes nothing beside its type.
            const bool thinks = controls.thinking_budget ||
                                (controls.thinking_mode && controls.thinking_mode->kind != ai::ThinkingMode::Kind::Disabled);
            if (dialect == ai::WireDialect::AnthropicMessages && thinks)
                controls.thinking_display = adjustments.texts[0];
            if (dialect == ai::WireDialect::OpenAiResponses)
                controls.reasoning_summary = adjustments.texts[1];
            controls.prompt_cache_retention = adjustments.texts[3];
        }
    }
    // The connection's adjustments hold whether or not the record settled the controls.
    if (obs.bound)
        request_adjustments_apply(obs.bound->adjustments, controls);
    controls.verbosity = verbosity_word_for_request(verbosity_inputs(agent, dialect));

    // The tier: the capability record's when resolution gave one, else the person's choice.
    if (dialect == ai::WireDialect::OpenAiResponses) {
        if (capability)
            controls.service_tier = capability->service_tier;
        else if (agent.send_tier)
            controls.service_tier = agent.effective_service_tier;
    } else if (dialect == ai::WireDialect::AnthropicMessages) {
        controls.fast_mode = capability ? capability->priority : agent.send_tier;
    }

    std::optional<ai::EffortLevel> pending_effort;
    if (switches.config_update_choice < NO_LEVEL)
        pending_effort = static_cast<ai::EffortLevel>(switches.config_update_choice);
    controls.reasoning_effort_update =
        effort_update_word(dialect, account_provider(agent.account_text), state::model_ref_split(agent.model).name,
                           switches.config_update_off, pending_effort);
    controls.context_management = dialect == ai::WireDialect::AnthropicMessages && context_clearing;

    switches.tier_sent = (controls.service_tier && !controls.service_tier->empty()) || controls.fast_mode;
    switches.context_management_sent = controls.context_management;
    switches.verbosity_sent = controls.verbosity.has_value();
    switches.config_update_sent = controls.reasoning_effort_update.has_value();
    if (obs.request)
        obs.request->context_management = controls.context_management;
    if (obs.identity)
        obs.sent_effort_word = controls.reasoning_effort;
    return controls;
}

} // namespace quarnel::agent
