/*
 * Raises a model's reasoning effort by one rung after a stall and later undoes it.
 * stall_effort_raise picks the rung with stall_effort_target and then takes one of two ways: it
 * rewrites the agent's effort settings and keeps the old ones in `saved`, or it leaves them alone
 * and sets a configuration update for the coming requests. Both ways leave a mark in the turn
 * scratch's StallEffort, which blocks a second raise until stall_effort_restore has run.
 */
#include "agent/stall_effort.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/persona_prompt.h"
#include "agent/request_assembly.h"
#include "ai/model_gates.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"

#include <array>
#include <chrono>

namespace quarnel::agent {

namespace {

constexpr uint64_t LARGE_PROMPT_TOKENS = 32000;

std::string_view stall_last_segment(std::string_view name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

} // namespace

// Takes the first rung whose numeric value exceeds the current one, so both ladders must list
// levels in the rising order of the enum. The current level need not be a rung itself: Medium on
// ULTRAMARINE steps to High.
std::optional<ai::EffortLevel> stall_effort_target(std::string_view model, std::optional<ai::EffortLevel> current)
{
    using ai::EffortLevel;
    static constexpr std::array<EffortLevel, 4> LADDER = {EffortLevel::Off, EffortLevel::Low, EffortLevel::Medium,
                                                          EffortLevel::High};
    static constexpr std::array<EffortLevel, 3> ULTRAMARINE = {EffortLevel::Low, EffortLevel::High, EffortLevel::Max};
    const bool ultramarine = stall_last_segment(model).starts_with("ultramarine-1");
    // A level nobody knows cannot be stepped up from.
    if (!current)
        return std::nullopt;
    const auto above = [current](const auto& ladder) -> std::optional<EffortLevel> {
        for (EffortLevel level : ladder)
            if (static_cast<uint8_t>(level) > static_cast<uint8_t>(*current))
                return level;
        return std::nullopt;
    };
    return ultramarine ? above(ULTRAMARINE) : above(LADDER);
}

std::optional<std::string> stall_effort_raise(AgentState& agent)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    StallEffort& stall = scratch.stall_effort;
    const std::string_view provider = account_provider(agent.account_text);
    // A pending `saved` or `request_effort` means this turn was already raised; a second raise
    // would overwrite the settings to be restored with raised ones.
    if (provider == "agy-cli" || !stall.raise_allowed || stall.saved || stall.request_effort != REQUEST_EFFORT_NONE)
        return std::nullopt;
    const std::string_view model = state::model_ref_split(agent.model).name;
    const std::optional<ai::EffortLevel> current = agent.model_record.effort;
    const std::optional<ai::EffortLevel> target = stall_effort_target(model, current);
    if (!target)
        return std::nullopt;
    const std::string notice = state::translate_filled(
        TEXT_STALL_EFFORT_RAISED,
        {ai::effort_word(*current), ai::effort_word(*target)});

    // A new effort would throw away a large warm prompt cache: only models that take the change as
    // a configuration update get it; the others keep their effort.
    const RequestAssemblyState& assembly = scratch.assembly;
    const bool warm = prompt_cache_warm(assembly.cache, assembly.cache_lifetime, std::chrono::system_clock::now());
    // An input size not yet known counts as 0, so such a prompt takes the ordinary way below even
    // when the cache is warm.
    if (warm && assembly.last_input_tokens.value_or(0) >= LARGE_PROMPT_TOKENS &&
        !ai::claude_model_at_least_gen5(model, provider)) {
        if ((provider != "codex" && provider != "openai") || !model_is_gpt6(model))
            return std::nullopt;
        // The number is kept twice so that the restore can tell its own override from one set by
        // others.
        stall.request_effort = static_cast<uint8_t>(*target);
        agent.observations.switches.config_update_choice = stall.request_effort;
        return notice;
    }

    std::optional<ai::EffortLevel>& slot = agent.effort_slots[agent.second_effort_slot ? 1 : 0];
    // Must come before the writes below: `slot` is a reference into the agent, and its old value
    // is gone after them.
    stall.saved = StallEffortSaved{agent.effort_text, slot, current, agent.effort_from_settings};
    slot = *target;
    agent.model_record.effort = *target;
    agent.effort_text = std::string(ai::effort_word(*target));
    agent.effort_from_settings = false;
    return notice;
}

// Does nothing when no raise is pending, so it can run at the end of any turn.
void stall_effort_restore(AgentState& agent)
{
    StallEffort& stall = agent_turn_scratch(agent).stall_effort;
    if (stall.saved) {
        StallEffortSaved saved = std::move(*stall.saved);
        stall.saved.reset();
        agent.effort_slots[agent.second_effort_slot ? 1 : 0] = saved.slot;
        agent.model_record.effort = saved.level;
        agent.effort_text = std::move(saved.effort_text);
        agent.effort_from_settings = saved.from_settings;
    }
    // A choice that no longer equals the raised number was set by someone else in the meantime and
    // stays.
    if (stall.request_effort != REQUEST_EFFORT_NONE &&
        agent.observations.switches.config_update_choice == stall.request_effort)
        agent.observations.switches.config_update_choice = REQUEST_EFFORT_NONE;
    stall.request_effort = REQUEST_EFFORT_NONE;
}

} // namespace quarnel::agent
