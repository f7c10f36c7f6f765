/*
 * Settles a model's output cap, service tier, default output limit and effort level in the agent
 * state. catalog_limits_resolve reads the catalog and stores the cap and tier;
 * agent_default_output_limit only reads that stored cap, so it has to run after it. Learned limits
 * are looked up under one key made from the model and account texts.
 */
#include "agent/output_limit.h"

#include "agent/request_assembly.h"
#include "agent/service_tier.h"
#include "accounts/catalog/models_toml.h"
#include "state/models/model_parts.h"
#include "state/models/model_ref.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quarnel::agent {

std::string agent_learned_key(const AgentState& agent) { return learned_limit_key(agent.model, agent.account_text); }

void catalog_limits_resolve(AgentState& agent)
{
    if (agent.catalog_values_resolved)
        return;
    // Set before the early return, so a missing catalog directory also counts as resolved; the
    // values are worked out again only once the flag is cleared.
    agent.catalog_values_resolved = true;
    agent.effective_service_tier.clear();
    agent.catalog_output_cap = 0;
    // A learned refusal leaves the tier empty on both paths below, even when the person chose it.
    const bool refused = learned_limit_find(agent.learned_limits, agent_learned_key(agent),
                                            LearnedLimitKind::RefusedServiceTier) != nullptr;
    if (!agent.catalog_dir) {
        if (!refused && agent.tier_chosen_by_person)
            agent.effective_service_tier = agent.requested_service_tier;
        return;
    }
    const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(agent.catalog_dir);
    const std::string_view model = state::model_ref_split(agent.model).name;
    const uint64_t cap = catalog_model_column_b(catalog, agent.account_text, model);
    // Clamped before the cast: a cap of 4294967301 becomes 4294967295, where the cast alone would
    // give 5.
    agent.catalog_output_cap = static_cast<uint32_t>(std::min<uint64_t>(cap, std::numeric_limits<uint32_t>::max()));
    if (!refused && !agent.requested_service_tier.empty())
        agent.effective_service_tier = service_tier_choose(catalog, agent.account_text, model, agent.requested_service_tier,
                                                           agent.tier_chosen_by_person);
}

uint32_t output_limit_with_learned_cap(const AgentState& agent)
{
    const uint32_t configured = agent.model_record.output_limit;
    const LearnedLimit* learned =
        learned_limit_find(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::OutputCap);
    // The learned cap can only lower the figure: 8000 turns 32000 into 8000 but leaves 4000 alone.
    return learned ? std::min(configured, learned->value) : configured;
}

uint32_t agent_default_output_limit(const AgentState& agent)
{
    const TurnModel& model = agent.model_record;
    // Without the known bit the set says nothing about the model's levels, so it is passed as
    // none.
    const std::optional<ai::EffortSet> efforts =
        (model.effort_set & ai::EFFORT_SET_KNOWN) != 0 ? std::optional(model.effort_set) : std::nullopt;
    const uint32_t at_effort =
        state::effort_output_limit(agent.account_text, agent.model, model.effort.value_or(ai::EffortLevel::Off), efforts,
                                   agent.catalog_output_cap, 0);
    // With a default of 32000, 64000 at the effort and a catalog cap of 48000, this gives 64000
    // and the cap below makes it 48000.
    const uint32_t limit = std::max(model.default_output_limit, at_effort);
    // The most the provider said it takes, kept in the catalog, holds over the run-wide default:
    // asking above it again would only be refused again.
    if (agent.catalog_output_cap != 0 && !agent.catalog_cap_set_aside && !catalog_cap_exempt(model.name))
        return std::min(limit, agent.catalog_output_cap);
    return limit;
}

void session_effort_set_level(AgentState& agent, uint8_t level_index)
{
    static constexpr auto WORDS = text::pack_texts(
        [] { return std::array<std::string_view, 6>{"off", "low", "medium", "high", "xhigh", "max"}; });
    // An index past the last word counts as "max": 9 is lowered to 5.
    const std::string word(WORDS[std::min<size_t>(level_index, WORDS.size() - 1)]);
    if (const std::optional<ai::EffortLevel> level = ai::effort_parse_word(word)) {
        agent.effort_slots[agent.second_effort_slot ? 1 : 0] = *level;
        agent.model_record.effort = *level;
    }
    agent.effort_text = word;
    agent.effort_pinned = false;
}

} // namespace quarnel::agent
