/*
 * Applies a new account or service tier to the agent state and describes the prompt the next
 * request would carry. A changed account and every tier setting clear catalog_values_resolved, so
 * values tied to the old choice no longer count as resolved. The account address also decides the
 * provider key for instruction files, so the account has to be set before the description is asked
 * for.
 */
#include "agent/agent_account.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/request_prepare.h"
#include "state/models/model_ref.h"

#include <system_error>

namespace quarnel::agent {

void agent_set_account(AgentState& agent, std::string_view account)
{
    // The same address leaves early, so the cache, the observations and the limits survive a
    // repeated call.
    if (agent.account_text == account) {
        agent.account_text = std::string(account);
        return;
    }
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    assembly.previous_interaction.reset();
    // This tests the old address, so the new one may be stored only further down. With no earlier
    // account there is no cache to call broken.
    if (!agent.account_text.empty()) {
        assembly.cache_invalidated = true;
        assembly.cache.prefix_changed = true;
        assembly.cache_break.cause |= CACHE_BREAK_ACCOUNT_CHANGED;
    }
    ExchangeObservations& obs = agent.observations;
    obs.request.reset();
    obs.second_resolution.reset();
    obs.output_limit_override.reset();
    obs.switches.config_update_choice = 6;
    obs.switches.verbosity_off = false;
    obs.switches.config_update_off = false;
    obs.identity.reset();
    obs.bound.reset();
    obs.context.reset();
    agent.context_gate = ContextGate{};
    agent.model_state.context_window.reset();
    agent.catalog_values_resolved = false;
    agent.model_limits_done = false;
    agent.request = AgentRequestState{};
    agent.account_text = std::string(account);

    // A prompt assembled from per-provider files is resolved again for the new account's key.
    std::error_code error;
    // This form reports a failure in the error code and does not throw. The switch below then runs
    // only if repo_root supplies a directory.
    const std::filesystem::path here = std::filesystem::current_path(error);
    const PromptContext& context = assembly.sources.context;
    if (!error || context.repo_root)
        instructions_account_switch(assembly, agent.model_record, account, context.repo_root ? *context.repo_root : here);
}

std::optional<std::string> settings_service_tier_for_model(const state::Settings& settings, std::string_view reference)
{
    const std::string_view model = state::model_ref_split(reference).model;
    std::optional<std::string> word;
    // The first entry for the model wins, and the default is read only when there is none. An
    // entry of "standard" therefore gives no tier even when service_tier names one.
    for (const state::KeyedValue<std::string>& entry : settings.model_tiers)
        if (entry.key == model) {
            word = entry.value;
            break;
        }
    if (!word)
        word = settings.service_tier;
    if (!word || *word == "standard")
        return std::nullopt;
    return word;
}

void agent_set_service_tier(AgentState& agent, const state::Settings& settings, std::string_view reference)
{
    const std::string_view model = state::model_ref_split(reference).model;
    // The entry is looked up here as well because settings_service_tier_for_model returns none
    // both for "standard" and for no setting, and tier_chosen_by_person has to tell the two apart.
    const state::KeyedValue<std::string>* own = nullptr;
    for (const state::KeyedValue<std::string>& entry : settings.model_tiers)
        if (entry.key == model) {
            own = &entry;
            break;
        }
    if (own) {
        agent.requested_service_tier = own->value == "standard" ? std::string() : own->value;
        agent.tier_chosen_by_person = true;
    } else {
        // No entry matched, so this yields service_tier, or empty text when that is unset or
        // "standard".
        agent.requested_service_tier = settings_service_tier_for_model(settings, reference).value_or("");
        agent.tier_chosen_by_person = false;
    }
    agent.catalog_values_resolved = false;
}

std::string agent_first_prompt_description(AgentState& agent, const std::filesystem::path& shown_from)
{
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    InstructionSources& sources = assembly.sources;
    // A queued reload's directories are passed beside the sources, with the provider key worked
    // out from the current account. Without a reload the sources are used as they stand.
    std::optional<PendingSourceInputs> pending;
    if (const std::optional<ProjectContextReload>& reload = assembly.pending_context_reload)
        pending = PendingSourceInputs{reload->config_dir, reload->working_dir,
                                      provider_instruction_key(agent.account_text, assembly.provider_key_fn)};
    SystemPromptSource source = system_prompt_source_current(sources, pending);
    // The source must be described before the move below hands its contents to announced.
    std::string text = system_prompt_describe(source, shown_from);
    sources.announced = std::move(source);
    return text;
}

} // namespace quarnel::agent
