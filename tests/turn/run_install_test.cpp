// The run's tool context: the `bash_timeout` setting is the ceiling of one command.
#include "turn/run_install.h"

#include "agent/agent_session.h"
#include "agent/exchange_helpers.h"
#include "tests/support/temp_dir.h"
#include "tools/dispatch/exec_tool_call.h"

#include <gtest/gtest.h>

#include <mutex>

namespace quarnel::turn {
namespace {

TEST(RunToolContext, TheBashTimeoutSettingIsTheCommandCeiling)
{
    EXPECT_EQ(run_tool_context("/tmp", 0, 0)->command_ceiling_ms, 0u); // 0: no ceiling
    quarnel::test::TempDir dir;
    const std::shared_ptr<tools::ToolContext> context = run_tool_context(dir.path(), 0, 1);
    EXPECT_EQ(context->command_ceiling_ms, 1000u);
    // Below the plain default of two minutes, the setting decides when the command goes on as a job.
    const tools::ToolOutcome outcome = tools::exec_tool_call(*context, "bash", R"({"command":"sleep 2; echo late"})");
    EXPECT_NE(outcome.text.find("(bash_timeout)"), std::string::npos) << outcome.text;
}

// The run's tool context waits on the agent's queue of the person's messages; the agent starting
// on another history empties it and gives the tools a fresh read-set through the batch runner.
TEST(RunToolContext, AnAdoptedHistoryReachesTheRunsToolContext)
{
    quarnel::test::TempDir dir;
    agent::AgentState agent;
    const std::shared_ptr<tools::ToolContext> context = run_tool_context(dir.path(), 0, 0);
    tool_batch_install(agent, context, nullptr, {});
    const std::shared_ptr<agent::PersonMessageQueue> queue = agent::agent_turn_scratch(agent).person_messages;
    ASSERT_EQ(context->person_messages, queue);
    agent::steer_push(*queue, "and the docs too", {});
    ASSERT_TRUE(context->person_message_waiting);
    EXPECT_TRUE(context->person_message_waiting());

    const std::shared_ptr<tools::ReadSet> reads = context->read_set;
    (void)agent::agent_adopt_history(agent, {{ai::Role::User, {ai::TextBlock{"resume"}}}});
    EXPECT_FALSE(context->person_message_waiting());
    EXPECT_NE(context->read_set, reads);
    EXPECT_TRUE(context->read_set);
}

} // namespace
} // namespace quarnel::turn
