// agent/agent_state.cpp: model and account switches of the agent, and turn reference helpers.
#include "agent/agent_state.h"

#include "accounts/catalog/models_toml.h"
#include "agent/effort_ladder.h"
#include "agent/effort_words.h"
#include "agent/permissions/session.h"
#include "ai/call_cancel_registry.h"
#include "state/models/model_parts.h"
#include "state/models/model_ref.h"
#include "state/models/account_address.h"
#include "state/settings/effort_ladder.h"

namespace quarnel::agent {

// Keeps the agent's model-dependent state consistent when the model, model entry or goal mode
// changes, and works out effort ladders. Setting a model can leave prompt marks and a cache reason
// behind; they stay until agent_prompt_change_take clears them, so several switches before one
// exchange come out as a single report. The special members are defaulted here because destroying
// the unique_ptr to PermitSession needs that type complete.
AgentState::AgentState() = default;
AgentState::AgentState(AgentState&&) noexcept = default;
AgentState& AgentState::operator=(AgentState&&) noexcept = default;
AgentState::~AgentState() = default;

size_t agent_set_model(AgentState& agent, std::string_view model) {
    // The old name is tested before it is overwritten, so the assignment stays last. Going from ""
    // to "a" resets model_state without any mark; "a" to "b" also sets both marks and adds a
    // reason; "a" to "a" does neither.
    if (agent.model != model) {
        agent.model_state = AgentModelState{};
        if (!agent.model.empty()) {
            agent.prompt_changed = {true, true};
            agent.pending_cache_reasons.emplace_back(CACHE_REASON_MODEL_CHANGED);
        }
    }
    // What was learned of the previous model, or sent to it once, does not hold for this one.
    agent.observations.observations.clear();
    agent.observations.effort_not_listed = false;
    agent.observations.switches.verbosity_off = false;
    agent.effort_override.reset();
    agent.observations.switches.config_update_off = false;
    agent.model_limits_done = false;
    agent.fast_limit_reached = false;
    agent.model = std::string(model);
    return agent.model.size();
}

bool agent_prompt_change_take(AgentState& agent) {
    const bool changed = agent.prompt_changed[0] || agent.prompt_changed[1] || !agent.pending_cache_reasons.empty();
    agent.prompt_changed = {false, false};
    agent.pending_cache_reasons.clear();
    return changed;
}

void agent_goal_mode_leave(AgentState& agent) {
    agent.goal_mode = false;
    agent.goal_start_marks[1].reset();
    agent.goal_notes.clear();
}

void agent_use_model_spec(AgentState& agent, const state::Settings&, std::string_view reference) {
    // The comparison is exact. Without a match model_spec keeps its earlier value, and agent.model
    // is untouched either way.
    for (const std::string& entry : agent.model_list)
        if (entry == reference) {
            agent.model_spec = entry;
            return;
        }
}

EffortLadder resolve_model_effort_ladder(std::string_view account, std::string_view model,
                                         std::optional<ai::EffortSet> settings_set) {
    EffortFacts facts;
    // A set without EFFORT_SET_KNOWN counts as not given: 0 does not declare a model without
    // levels.
    if (settings_set && (*settings_set & ai::EFFORT_SET_KNOWN) != 0) {
        facts.tag = 1;
        facts.declared = *settings_set;
    }
    const ResolvedEffort resolved = resolve_effort_from_facts(account, model, facts);
    EffortLadder ladder;
    ladder.set = static_cast<ai::EffortSet>(resolved.set & 0xFF);
    ladder.source = resolved.source;
    // When the set gives no list, chosen keeps the value EffortLadder starts with.
    if (const std::optional<ai::EffortList> list = ai::effort_set_to_list(ladder.set))
        ladder.chosen = ai::effort_list_nearest(ai::EffortLevel::High, *list);
    return ladder;
}

Result<std::array<std::optional<std::string>, 3>> catalog_model_columns(const std::vector<accounts::CatalogAccount>&,
                                                                        std::string_view, std::string_view) {
    return std::unexpected(Error::not_available("the catalog's per-model text columns"));
}

} // namespace quarnel::agent
