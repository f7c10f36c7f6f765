// Switching the agent's account and service tier between turns.
#include "agent/agent_account.h"
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "tests/support/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(AgentAccount, SameAccountKeepsWhatWasLearned)
{
    AgentState agent;
    agent_set_account(agent, "openai/work");
    const RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    EXPECT_FALSE(assembly.cache_invalidated) << "the first account breaks no cache";
    EXPECT_FALSE(assembly.cache.prefix_changed);

    agent.observations.output_limit_override = 4096;
    agent.observations.switches.verbosity_off = true;
    agent.context_gate = {true, 200000, 0};
    agent_set_account(agent, "openai/work");
    EXPECT_EQ(agent.observations.output_limit_override, 4096u);
    EXPECT_FALSE(assembly.cache_invalidated);

    agent_set_account(agent, "anthropic");
    EXPECT_EQ(agent.account_text, "anthropic");
    EXPECT_FALSE(agent.observations.output_limit_override.has_value());
    EXPECT_FALSE(agent.observations.switches.verbosity_off);
    EXPECT_FALSE(agent.context_gate.window_known);
    EXPECT_TRUE(assembly.cache_invalidated);
    EXPECT_TRUE(assembly.cache.prefix_changed);
    EXPECT_EQ(assembly.cache_break.cause & CACHE_BREAK_ACCOUNT_CHANGED, CACHE_BREAK_ACCOUNT_CHANGED);
}

TEST(AgentAccount, ANewAccountDropsTheAnnouncedEffortAndTheStoredInteraction)
{
    AgentState agent;
    agent_set_account(agent, "google");
    agent.observations.switches.config_update_choice = static_cast<uint8_t>(ai::EffortLevel::High);
    agent.observations.switches.config_update_off = true;
    agent_turn_scratch(agent).assembly.previous_interaction.emplace();
    agent_set_account(agent, "google");
    EXPECT_EQ(agent.observations.switches.config_update_choice, static_cast<uint8_t>(ai::EffortLevel::High));
    EXPECT_TRUE(agent_turn_scratch(agent).assembly.previous_interaction);

    agent_set_account(agent, "google/work");
    EXPECT_EQ(agent.observations.switches.config_update_choice, 6);
    EXPECT_FALSE(agent.observations.switches.config_update_off);
    EXPECT_FALSE(agent_turn_scratch(agent).assembly.previous_interaction);
}

TEST(AgentAccount, ServiceTierPerModelIsTheExplicitChoice)
{
    state::Settings settings;
    settings.service_tier = "flex";
    settings.model_tiers = {{"s", "standard"}, {"p", "priority"}};
    AgentState agent;
    agent.catalog_values_resolved = true;
    agent_set_service_tier(agent, settings, "s@openai");
    EXPECT_EQ(agent.requested_service_tier, "");
    EXPECT_TRUE(agent.tier_chosen_by_person) << "standard for the model keeps the default away";
    EXPECT_FALSE(agent.catalog_values_resolved);
    agent_set_service_tier(agent, settings, "p");
    EXPECT_EQ(agent.requested_service_tier, "priority");
    EXPECT_TRUE(agent.tier_chosen_by_person);
    agent_set_service_tier(agent, settings, "other@openai");
    EXPECT_EQ(agent.requested_service_tier, "flex");
    EXPECT_FALSE(agent.tier_chosen_by_person);
}

} // namespace
} // namespace quarnel::agent
