// The input of an exchange's model resolution, filled from the agent: the output limit with a
// learned cap, the dialect flag, the known window, the effort word and the control flags.
#include "agent/model_resolve.h"
#include "agent/output_limit.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

AgentState resolution_input_agent()
{
    AgentState agent;
    agent.model = "m";
    agent.account_text = "anthropic";
    agent.model_record.output_limit = 32000;
    return agent;
}

TEST(ResolutionInputFill, PlainAgentAsksForItsConfiguredLimit)
{
    const AgentState agent = resolution_input_agent();
    const ResolutionInput input = resolution_input_fill(agent, ai::WireDialect::OpenAiResponses);
    EXPECT_EQ(input.output_limit, 32000u);
    EXPECT_FALSE(input.anthropic);
    EXPECT_EQ(input.context_window, std::nullopt);
    EXPECT_EQ(input.effort_word, std::nullopt);
    EXPECT_EQ(input.flags.output, std::optional<uint64_t>(32000));
    EXPECT_FALSE(input.flags.allow_extended_effort);
    EXPECT_FALSE(input.flags.lift_output_cap);
}

TEST(ResolutionInputFill, LearnedCapWindowAndDialectGoIn)
{
    AgentState agent = resolution_input_agent();
    learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::OutputCap, 8000);
    agent.context_gate.window_known = true;
    agent.context_gate.window = 200000;
    agent.catalog_output_cap = 4000;
    const ResolutionInput input = resolution_input_fill(agent, ai::WireDialect::AnthropicMessages);
    EXPECT_EQ(input.output_limit, 8000u);
    EXPECT_TRUE(input.anthropic);
    EXPECT_EQ(input.context_window, std::optional<uint64_t>(200000));
    EXPECT_EQ(input.flags.output, std::optional<uint64_t>(8000));
    EXPECT_TRUE(input.flags.lift_output_cap);
}

TEST(ResolutionInputFill, EffortBeyondTheListedLevelsIsMarkedUntilRefused)
{
    AgentState agent = resolution_input_agent();
    agent.effort_text = "max";
    agent.model_record.effort_set = ai::EFFORT_SET_KNOWN | (1u << static_cast<unsigned>(ai::EffortLevel::High));
    ResolutionInput input = resolution_input_fill(agent, ai::WireDialect::AnthropicMessages);
    EXPECT_EQ(input.effort_word, std::optional<std::string>("max"));
    EXPECT_TRUE(input.flags.allow_extended_effort);

    learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::RefusedEffort, 0);
    input = resolution_input_fill(agent, ai::WireDialect::AnthropicMessages);
    EXPECT_FALSE(input.flags.allow_extended_effort);
}

} // namespace
} // namespace quarnel::agent
