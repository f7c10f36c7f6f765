// One interrupt flag for the agent and its tools: installed after the batch runner, it replaces the
// flag the tool context took at install time, so a cancel reaches a running command too.
#include "turn/run_install.h"
#include "turn/tool_batch.h"

#include <gtest/gtest.h>

namespace quarnel::turn {
namespace {

TEST(AgentSetInterruptFlag, ReplacesTheFlagOfTheAgentAndOfItsTools)
{
    agent::AgentState agent;
    const std::shared_ptr<tools::ToolContext> context = run_tool_context("/tmp", 0, 0);
    tool_batch_install(agent, context, nullptr, {});
    ASSERT_EQ(context->cancel, agent.stop);

    auto flag = std::make_shared<std::atomic<bool>>(false);
    agent_set_interrupt_flag(agent, flag);
    EXPECT_EQ(agent.stop, flag);
    EXPECT_EQ(context->cancel, flag);
    flag->store(true);
    EXPECT_TRUE(context->cancel->load());
}

TEST(AgentSetInterruptFlag, AnAgentWithoutTheBatchRunnerTakesTheFlagAlone)
{
    agent::AgentState agent;
    auto flag = std::make_shared<std::atomic<bool>>(true);
    agent_set_interrupt_flag(agent, flag);
    EXPECT_EQ(agent.stop, flag);
}

} // namespace
} // namespace quarnel::turn
