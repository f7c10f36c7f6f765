// The effort a stall raises for the rest of a turn, and its return when the run ends.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/stall_effort.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::EffortLevel;

// The effort is kept in several places, and all are set alike here so that a raise or a restore
// that misses one shows up. Without a level the text is empty. The settings flag starts true
// because a raise has to clear it and a restore has to bring it back.
AgentState stall_effort_agent(std::string model, std::string account, std::optional<EffortLevel> level)
{
    AgentState agent;
    agent.model = std::move(model);
    agent.account_text = std::move(account);
    agent.model_record.effort = level;
    agent.effort_slots[0] = level;
    agent.effort_text = level ? std::string(ai::effort_word(*level)) : "";
    agent.effort_from_settings = true;
    return agent;
}

TEST(StallEffort, TheNextRungOfTheModelsLadder)
{
    struct Case {
        std::string_view model;
        std::optional<EffortLevel> current;
        std::optional<EffortLevel> target;
    };
    // An empty target means no raise. The `ultramarine-1` models have no medium rung: low goes
    // straight to high, and a current medium also moves to high, the next rung above it. A prefix
    // such as `x/` or a suffix such as `-pro` does not change the ladder. An unset effort has no
    // next rung.
    const Case cases[] = {
        {"gpt-5", EffortLevel::Off, EffortLevel::Low},
        {"gpt-5", EffortLevel::Medium, EffortLevel::High},
        {"gpt-5", EffortLevel::High, std::nullopt}, // the default ladder ends at high
        {"gpt-5", EffortLevel::Max, std::nullopt},
        {"gpt-5", std::nullopt, std::nullopt},
        {"x/ultramarine-1-pro", EffortLevel::Low, EffortLevel::High},
        {"ultramarine-1", EffortLevel::Medium, EffortLevel::High},
        {"ultramarine-1", EffortLevel::High, EffortLevel::Max},
        {"ultramarine-1", EffortLevel::Max, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stall_effort_target(c.model, c.current), c.target) << c.model;
}

TEST(StallEffort, ARaiseLastsUntilTheRunEnds)
{
    // This agent has sent no request, so there is no warm cache to protect and the raise goes
    // straight into the model record.
    AgentState agent = stall_effort_agent("claude-x", "anthropic", EffortLevel::Medium);
    const std::optional<std::string> notice = stall_effort_raise(agent);
    EXPECT_EQ(notice, "stall detected: temporarily raising effort medium \u2192 high for this turn");
    EXPECT_EQ(agent.model_record.effort, EffortLevel::High);
    EXPECT_EQ(agent.effort_slots[0], EffortLevel::High);
    EXPECT_EQ(agent.effort_text, "high");
    EXPECT_FALSE(agent.effort_from_settings);
    // One raise a run: a second stall finds the effort already put aside.
    EXPECT_EQ(stall_effort_raise(agent), std::nullopt);
    EXPECT_EQ(agent.model_record.effort, EffortLevel::High);

    // The restore must bring back all four values, including the flag that says the effort came
    // from the settings.
    stall_effort_restore(agent);
    EXPECT_EQ(agent.model_record.effort, EffortLevel::Medium);
    EXPECT_EQ(agent.effort_slots[0], EffortLevel::Medium);
    EXPECT_EQ(agent.effort_text, "medium");
    EXPECT_TRUE(agent.effort_from_settings);
    // The next run may raise again.
    EXPECT_TRUE(stall_effort_raise(agent).has_value());
}

TEST(StallEffort, TheNoticeInRussianKeepsTheEffortWords)
{
    AgentState agent = stall_effort_agent("claude-x", "anthropic", EffortLevel::Low);
    // The interface language is shared by the whole process, so it is put back right after the
    // call, before later tests compare English texts.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    const std::optional<std::string> notice = stall_effort_raise(agent);
    state::set_ui_language(before);
    EXPECT_EQ(notice, "обнаружено застревание: временно повышаем effort low \u2192 medium на этот ход");
}

TEST(StallEffort, NoRaiseWhereItIsNotWanted)
{
    // The level alone would allow a raise from low; the `agy-cli` account is what prevents it.
    AgentState delegate = stall_effort_agent("gemini-x", "agy-cli", EffortLevel::Low);
    EXPECT_EQ(stall_effort_raise(delegate), std::nullopt);
    AgentState switched_off = stall_effort_agent("gpt-5", "openai", EffortLevel::Low);
    // gpt-5 on openai would otherwise go from low to medium, so only this switch can stop it.
    agent_turn_scratch(switched_off).stall_effort.raise_allowed = false;
    EXPECT_EQ(stall_effort_raise(switched_off), std::nullopt);
    EXPECT_EQ(switched_off.model_record.effort, EffortLevel::Low);
}

// With a large prompt in a warm cache, only a gpt-6 model on codex or openai gets the raise, as
// a configuration update of the next requests; the others keep their effort.
TEST(StallEffort, AWarmLargePromptKeepsItsEffortOrAsksForAnUpdate)
{
    for (const auto& [model, account, raised] : {std::tuple{"gpt-6-sol", "openai", true},
                                                 std::tuple{"gpt-5", "openai", false},
                                                 std::tuple{"gpt-6-sol", "xai", false}}) {
        SCOPED_TRACE(model);
        AgentState agent = stall_effort_agent(model, account, EffortLevel::Low);
        RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
        // A request made just now and 40000 input tokens together make the prompt count as warm
        // and large.
        assembly.cache.last_request_at = std::chrono::system_clock::now();
        assembly.last_input_tokens = 40000;
        EXPECT_EQ(stall_effort_raise(agent).has_value(), raised);
        // Even where a raise is announced, the model record stays at low; the new level travels in
        // `config_update_choice` instead.
        EXPECT_EQ(agent.model_record.effort, EffortLevel::Low);
        EXPECT_EQ(agent.observations.switches.config_update_choice,
                  raised ? static_cast<uint8_t>(EffortLevel::Medium) : REQUEST_EFFORT_NONE);
        // The restore has to clear the pending update too, or the next run would keep asking for
        // the raised effort. Where nothing was raised, it leaves the empty values as they are.
        stall_effort_restore(agent);
        EXPECT_EQ(agent.observations.switches.config_update_choice, REQUEST_EFFORT_NONE);
        EXPECT_EQ(agent_turn_scratch(agent).stall_effort.request_effort, REQUEST_EFFORT_NONE);
    }
}

} // namespace
} // namespace quarnel::agent
