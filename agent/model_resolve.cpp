#include "agent/model_resolve.h"

#include "agent/provider_connection.h"
#include "ai/model_gates.h"
#include "agent/agent_session.h"
#include "agent/exchange/request_controls.h"
#include "state/models/model_parts.h"
#include "state/models/model_ref.h"
#include "agent/output_limit.h"
#include "accounts/capability/resolver/resolve.h"
#include "accounts/catalog/lookups.h"
#include "text/packed_texts.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

using ai::capability::ControlState;
using ai::capability::ThinkingMode;


std::string_view resolve_provider_of(std::string_view account) { return account.substr(0, account.find('/')); }

std::string_view model_name(const AgentState& agent)
{
    return state::model_ref_split(agent.model).name;
}

// The four values the binding sets on a record with the special row.
void binding_adjust(ConnectionCapabilities& record, const AgentState& agent, ai::WireDialect dialect)
{
    if (!capability_has_special_row(record))
        return;
    WireAdjustments& adj = record.adjustments;
    const std::string_view provider = resolve_provider_of(agent.account_text);
    if (dialect == ai::WireDialect::AnthropicMessages) {
        adj.texts[0] = "summarized";
        adj.thinking_gen5 = ai::claude_model_at_least_gen5(model_name(agent), provider);
        // Another provider name counts when its connection is an anthropic one with the row.
        adj.provider_special = provider == "anthropic"
                               || (provider != "claude-code"
                                   && anthropic_account_has_special_row(agent.account_text, record));
    } else {
        adj.texts[0].reset();
        adj.thinking_gen5 = false;
        adj.provider_special = false;
    }
    adj.texts[1] = dialect == ai::WireDialect::OpenAiResponses ? std::optional<std::string>("auto") : std::nullopt;
    adj.gemini_marker = dialect == ai::WireDialect::GeminiGenerateContent ? 1 : 2;
}

// What request assembly reads of this exchange's binding: the account's prompt-cache lifetime
// and whether its bound record marks an anthropic account with the special row.
void assembly_binding_note(AgentState& agent)
{
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    const ExchangeObservations& obs = agent.observations;
    assembly.cache_lifetime = prompt_cache_profile_for(agent).ttl;
    assembly.identity_has_anthropic_native_rows =
        obs.bound && anthropic_account_has_special_row(agent.account_text, *obs.bound);
}

bool mode_listed(const ai::capability::NativeFacts& facts, ai::capability::ThinkingMode::Kind kind)
{
    const auto& modes = facts.thinking_modes.payload;
    return std::any_of(modes.begin(), modes.end(), [&](const ai::capability::ThinkingMode& m) { return m.kind == kind; });
}

// The native word for a requested one: itself, else the nearest lower listed, else the lowest
// listed of the ascending words.
std::optional<std::string> native_effort_for(std::string_view wanted, const std::vector<std::string>& native)
{
    static constexpr auto ASCENDING = text::pack_texts([] {
        return std::array<std::string_view, 5>{"low", "medium", "high", "xhigh", "max"};
    });
    const auto listed = [&](std::string_view w) { return std::find(native.begin(), native.end(), w) != native.end(); };
    if (native.empty())
        return std::nullopt;
    if (listed(wanted))
        return std::string(wanted);
    const auto at = std::find(ASCENDING.begin(), ASCENDING.end(), wanted);
    if (at == ASCENDING.end())
        return std::nullopt;
    for (auto it = at; it != ASCENDING.begin();) {
        --it;
        if (listed(*it))
            return std::string(*it);
    }
    for (std::string_view w : ASCENDING)
        if (listed(w))
            return std::string(w);
    return std::nullopt;
}

} // namespace

ResolveResult<void> agent_bind_capabilities(AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect)
{
    std::optional<ConnectionCapabilities> offered = connection_model_capabilities(connection, agent.model);
    if (!offered)
        return {};
    binding_adjust(*offered, agent, dialect);
    ExchangeObservations& obs = agent.observations;
    if (obs.bound) {
        if (*offered == *obs.bound)
            return {};
        // The same connection's record grows with what it learns (a refusal this conversation
        // met is written to the capability cache behind the turn): that newer record is the one to
        // go on with. Only another scope means the conversation would move to another account.
        if (offered->scope != obs.bound->scope)
            return std::unexpected(
                ResolveFailure{std::string(CODE_CONNECTION_CHANGED), std::string(TEXT_CONNECTION_CHANGED)});
        obs.bound = std::move(offered);
        return {};
    }
    if (obs.identity && *obs.identity != offered->scope) {
        obs.output_limit_override.reset();
        obs.sent_effort_word.reset();
        obs.observations.clear();
    }
    obs.identity = offered->scope;
    obs.bound = std::move(offered);
    return {};
}

namespace {

// What the resolution takes besides the effort word and the request's two flags.
struct ResolutionExtras {
    std::optional<uint64_t> input_tokens;
    bool fast_variant = false;
    bool dynamic_limit = false;
};

Result<std::optional<accounts::ResolvedCapabilities>> resolution_run(const ExchangeObservations& observations,
                                                                     const std::optional<std::string>& effort_word,
                                                                     const RequestControlFlags& flags,
                                                                     const ResolutionExtras& extras)
{
    if (!observations.bound || !observations.bound->set.record)
        return std::optional<accounts::ResolvedCapabilities>{};
    const ConnectionCapabilities& bound = *observations.bound;
    accounts::ResolveContext context;
    context.scope = bound.scope;
    // What the exchanges observed on this scope (refused words, lowered ceilings) goes into the
    // record the resolution reads.
    SharedCapabilityRecord record = bound.set.record;
    std::vector<std::string> refused_words;
    if (std::any_of(observations.observations.begin(), observations.observations.end(),
                    [&](const ObservationEntry& e) { return e.scope == bound.scope; })) {
        ai::capability::CapabilityRecord copy = *record;
        for (const ObservationEntry& entry : observations.observations)
            if (entry.scope == bound.scope) {
                copy.observations.push_back(entry.observation);
                if (entry.observation.kind == ai::capability::CapabilityObservation::Kind::RefusedEffort)
                    refused_words.push_back(entry.observation.word);
            }
        record = std::make_shared<const ai::capability::CapabilityRecord>(std::move(copy));
    }
    accounts::RequestedControls requested;
    requested.output_cap = flags.output;
    // A "-fast" model wanted at an extended effort takes the word as it is, like an effort beyond
    // the model's listed levels.
    const bool extended = flags.allow_extended_effort || extras.fast_variant;
    if (effort_word && *effort_word == "off") {
        // Off is asked of a connection that says how it goes without thinking, or that it cannot.
        // Where that is not established (a service whose models take no effort control at all),
        // "off" leaves the request at the provider's own default instead of refusing every turn.
        // A Default resolution that refuses says nothing of Off, which may still pass.
        const Result<accounts::ResolvedCapabilities> defaults =
            accounts::capabilities_resolve(context, record, accounts::RequestedControls{});
        if (!defaults || defaults->facts.off_value.state != ai::capability::OffValue::State::Unknown)
            requested.thinking.kind = accounts::ThinkingRequest::Kind::Off;
    } else if (effort_word) {
        // The facts at Default tell which controls the word maps to. Off needs none of them, and
        // a Default resolution refuses what Off may still do (every native effort refused).
        const accounts::ResolvedCapabilities defaults =
            QUARNEL_TRY(accounts::capabilities_resolve(context, record, accounts::RequestedControls{}));
        const auto& facts = defaults.facts;
        if (!facts.thinking_modes.payload.empty()) {
            for (ai::capability::ThinkingMode::Kind kind : {ai::capability::ThinkingMode::Kind::Adaptive, ai::capability::ThinkingMode::Kind::Enabled})
                if (mode_listed(facts, kind)) {
                    requested.thinking = {accounts::ThinkingRequest::Kind::Mode, ai::capability::ThinkingMode{kind, {}}};
                    break;
                }
        }
        const ai::capability::ControlState control = facts.efforts.state;
        // A word the provider refused on this connection is never forced again.
        const bool refused = std::find(refused_words.begin(), refused_words.end(), *effort_word) != refused_words.end();
        if ((*effort_word == "max" || *effort_word == "xhigh") && extended && !refused
            && control != ai::capability::ControlState::Unsupported && control != ai::capability::ControlState::Fixed)
            requested.native_effort = *effort_word;
        else
            requested.native_effort = native_effort_for(
                *effort_word, defaults.remaining_efforts ? *defaults.remaining_efforts : facts.efforts.payload.names);
        if (facts.budget_control.state == ai::capability::ControlState::Controllable)
            requested.thinking_budget = state::effort_thinking_budget(ai::effort_parse_word(*effort_word));
    }
    context.allow_extended_effort = extended;
    context.lift_output_cap = flags.lift_output_cap || extras.dynamic_limit;
    // The last input the provider reported leaves the answer only the rest of a shared context.
    context.input_tokens = extras.input_tokens;
    return std::optional<accounts::ResolvedCapabilities>(QUARNEL_TRY(accounts::capabilities_resolve(context, record, std::move(requested))));
}

} // namespace

Result<std::optional<accounts::ResolvedCapabilities>> agent_resolution_run(const ExchangeObservations& observations,
                                                                 const std::optional<std::string>& effort_word,
                                                                 const RequestControlFlags& flags)
{
    return resolution_run(observations, effort_word, flags, {});
}

Result<std::optional<accounts::ResolvedCapabilities>> agent_resolution_run(const ExchangeObservations& observations,
                                                                 const ResolutionInput& input)
{
    return resolution_run(observations, input.effort_word, input.flags,
                          {input.input_tokens, input.fast_variant, input.dynamic_limit});
}

ResolutionInput resolution_input_fill(const AgentState& agent, ai::WireDialect dialect)
{
    ResolutionInput input;
    input.anthropic = dialect == ai::WireDialect::AnthropicMessages;
    if (agent.context_gate.window_known)
        input.context_window = agent.context_gate.window;
    // The request's own figures: the output limit it asks for and whether its effort lies
    // beyond the model's listed levels.
    input.output_limit = output_limit_with_learned_cap(agent);
    RequestControlFlags& flags = input.flags;
    const uint32_t configured = input.output_limit;
    if (configured != 0)
        flags.output = configured;
    const std::optional<ai::EffortLevel> level =
        agent.effort_text.empty() ? std::nullopt : ai::effort_parse_word(agent.effort_text);
    // Once the provider refused the model's own levels, the session keeps to them.
    const bool own_levels_only =
        learned_limit_find(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::RefusedEffort) != nullptr;
    if (level && (agent.model_record.effort_set & ai::EFFORT_SET_KNOWN) != 0 && !own_levels_only)
        flags.allow_extended_effort = (agent.model_record.effort_set & (1u << static_cast<unsigned>(*level))) == 0;
    flags.lift_output_cap = configured != 0 && agent.catalog_output_cap != 0 && configured > agent.catalog_output_cap;
    if (!agent.effort_text.empty())
        input.effort_word = agent.effort_text;

    if (agent.turn_scratch)
        if (const std::optional<uint64_t> reported = agent.turn_scratch->assembly.last_input_tokens;
            reported && *reported != 0)
            input.input_tokens = *reported;
    using enum ai::WireDialect;
    const bool writes_word = dialect == AnthropicMessages || dialect == ChatCompletions
                          || dialect == GeminiGenerateContent || dialect == OpenAiResponses;
    const std::string_view account = agent.account_text;
    const std::string_view name = model_name(agent);
    if (writes_word && (agent.effort_text == "max" || agent.effort_text == "xhigh")
        && state::model_fast_suffix_split(resolve_provider_of(account), name).fast) {
        const std::string key = account.empty() ? std::string(name) : std::string(name) + "@" + std::string(account);
        input.fast_variant = std::ranges::none_of(agent.variant_marks, [&](const VariantMark& mark) {
            return mark.name == key && mark.mark == 0;
        });
    }
    // The limit is learned when none is configured and the provider stated the model's cap: the
    // learned cap then governs rather than the record's or the catalog's.
    const bool learned = agent.model_record.output_limit == 0
                      && learned_limit_find(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::OutputCap);
    input.dynamic_limit = learned && writes_word;
    return input;
}

void agent_context_gate_load(AgentState& agent)
{
    if (agent.model_limits_done || !agent.model_limits)
        return;
    agent.model_limits_done = true;
    const ContextWindowResult window = agent.model_limits(agent.account_text, agent.model);
    agent.context_gate.window_known = window.known && window.window != 0;
    agent.context_gate.window = window.window;
    agent.context_gate.threshold = window.threshold;
    agent.session_fold_threshold = window.threshold;
    agent.services_context_window = agent.context_gate.window_known ? window.window : 0;
    agent.window_from_catalog = window.from_catalog;
}

ResolveResult<void> agent_resolve_model(AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect)
{
    agent_context_gate_load(agent);
    QUARNEL_TRY(agent_bind_capabilities(agent, connection, dialect));
    catalog_limits_resolve(agent);

    ResolutionInput input = resolution_input_fill(agent, dialect);
    // A record's window that a prompt already taken went past is not believed (the context gate
    // says so); the shared-context rule then would refuse what the provider accepts, so the last
    // input goes in only while the agent believes a window.
    if (!agent.context_gate.window_known)
        input.input_tokens.reset();
    const RequestControlFlags& flags = input.flags;
    auto resolution = agent_resolution_run(agent.observations, input);
    if (!resolution)
        return std::unexpected(ResolveFailure{std::string(CODE_CAPABILITIES), resolution.error().message()});

    ExchangeObservations& obs = agent.observations;
    obs.effort_not_listed = flags.allow_extended_effort;
    uint64_t limit = agent.catalog_output_cap;
    if (obs.observed_output_limit && *obs.observed_output_limit != 0) {
        limit = *obs.observed_output_limit;
        if (agent.catalog_output_cap != 0)
            limit = std::min<uint64_t>(limit, agent.catalog_output_cap);
    }
    agent.catalog_cap_set_aside = limit == 0 ? flags.lift_output_cap
                                             : flags.lift_output_cap && flags.output && limit < *flags.output;
    const bool tier_refused = learned_limit_find(agent.learned_limits, agent_learned_key(agent),
                                                 LearnedLimitKind::RefusedServiceTier) != nullptr;
    const bool tier_open = !agent.effective_service_tier.empty() && !agent.fast_limit_reached;
    agent.send_tier = agent.tier_chosen_by_person && !tier_refused && tier_open;

    if (!*resolution) {
        obs.request.reset();
        obs.second_resolution.reset();
        obs.context.reset();
        assembly_binding_note(agent);
        return {};
    }
    RequestCapability request;
    request.controls = (*resolution)->controls;
    if (dialect == ai::WireDialect::OpenAiResponses && tier_open)
        request.service_tier = agent.effective_service_tier;
    if (dialect == ai::WireDialect::AnthropicMessages)
        request.priority = tier_open;
    request.effort_word = request.controls.effective.native_effort;
    request.resolved = std::move(**resolution);
    obs.context = observed_context_of(*request.resolved);
    if (obs.context)
        context_gate_from_observed(agent, *obs.context);
    obs.second_resolution = request;
    obs.request = std::move(request);
    assembly_binding_note(agent);
    return {};
}

std::optional<ObservedContext> observed_context_of(const accounts::ResolvedCapabilities& resolved)
{
    ObservedContext seen;
    if (resolved.context_window_hint.applies && resolved.context_window_hint.tokens != 0)
        seen.learned_window = resolved.context_window_hint.tokens;
    seen.applies = resolved.context_window_known;
    seen.capability_window = resolved.context_window_known ? resolved.context_window : 0;
    if (!seen.learned_window && seen.capability_window == 0)
        return std::nullopt;
    seen.largest_prompt = resolved.observed_input;
    return seen;
}

void context_gate_from_observed(AgentState& agent, const ObservedContext& seen)
{
    ContextGate& gate = agent.context_gate;
    if (seen.learned_window && *seen.learned_window != 0) {
        gate.window_known = true;
        gate.window = *seen.learned_window;
    } else {
        // A window that a prompt already taken went past is not believed.
        gate.window = seen.capability_window;
        gate.window_known = seen.capability_window != 0 && seen.applies && seen.capability_window >= seen.largest_prompt;
    }
    if (seen.threshold) {
        gate.threshold = *seen.threshold;
        agent.session_fold_threshold = *seen.threshold;
    }
    agent.services_context_window = gate.window_known ? gate.window : 0;
}

ContextWindowResult model_context_window_resolve(const ContextExplicit& given, const ContextSettings& settings,
                                                 const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                                 std::string_view reference, uint64_t catalog_window,
                                                 const ModelAliasLookup& aliases)
{
    const std::string_view model = state::model_ref_split(reference, account).model;
    const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalog, account, model);
    const uint64_t w0 = std::max<uint64_t>(row ? row->windows : 0, catalog_window);

    bool trusted = false;
    uint64_t candidate = 0;
    if (row && row->windows != 0 && row->windows >= row->widest && row->windows >= w0) {
        candidate = row->windows;
        trusted = true;
    } else if (aliases) {
        const std::string_view provider = resolve_provider_of(account);
        if (std::optional<ModelAliasRow> alias = aliases(provider, model); alias && alias->provider == provider) {
            candidate = alias->window;
            trusted = alias->window >= w0;
        }
    }

    std::optional<uint64_t> override_window;
    for (const auto& entry : settings.windows)
        if (entry.key == model && entry.value != 0)
            override_window = entry.value;
    if (!override_window && given.window && *given.window != 0)
        override_window = given.window;

    constexpr uint64_t CAP_LIMIT = (uint64_t{1} << 55) - 1;
    const uint64_t cap = std::min(settings.token_cap.value_or(250000), CAP_LIMIT);
    uint64_t threshold = 0;
    if (settings.percent || !given.threshold) {
        threshold = settings.percent.value_or(80) | (cap << 8);
    } else {
        const uint64_t t = *given.threshold;
        threshold = t == 0 ? 0 : (t | THRESHOLD_ABSOLUTE);
        if (t != 0 && cap != 0 && t > cap)
            threshold = cap | THRESHOLD_ABSOLUTE;
    }

    ContextWindowResult result;
    result.threshold = threshold;
    if (override_window) {
        result.known = true;
        result.window = *override_window;
        return result;
    }
    result.window = candidate;
    result.known = trusted && candidate != 0 && candidate >= w0;
    result.from_catalog = true;
    return result;
}

} // namespace quarnel::agent
