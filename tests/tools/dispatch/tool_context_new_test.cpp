// A new tool context: working directory ".", its own instance text and fresh shared records, the
// default bash time-out and output budget.
#include "tools/dispatch/tool_context.h"

#include "tests/support/temp_dir.h"
#include "tools/dispatch/exec_tool_call.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>

namespace quarnel::tools {
namespace {

TEST(ToolContextNew, StartsWithTheDefaultsAndFreshRecords)
{
    const std::shared_ptr<ToolContext> context = tool_context_new();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->working_dir, std::filesystem::path("."));
    EXPECT_EQ(context->command_ceiling_ms, 1'800'000u);
    EXPECT_EQ(context->output_budget, 32768u);
    EXPECT_TRUE(context->read_set);
    EXPECT_TRUE(context->todo);
    EXPECT_TRUE(context->checkpoints);
    EXPECT_FALSE(context->jobs);
    EXPECT_FALSE(context->web);
    EXPECT_TRUE(context->job_scope.empty());
}

TEST(ToolContextNew, EachContextHasTheNextInstanceAndItsOwnRecords)
{
    const std::shared_ptr<ToolContext> first = tool_context_new();
    const std::shared_ptr<ToolContext> second = tool_context_new();
    EXPECT_EQ(std::stoull(second->instance), std::stoull(first->instance) + 1);
    EXPECT_NE(first->read_set, second->read_set);
    EXPECT_NE(first->todo, second->todo);
    EXPECT_NE(first->checkpoints, second->checkpoints);
}

// The person's waiting messages end a job wait early; a new history drops them and starts the
// read-set afresh, so an edit of a file the old conversation read must read it again.
TEST(ToolContextNew, AnAdoptedHistoryDropsTheWaitingMessagesAndTheReads)
{
    quarnel::test::TempDir dir;
    const std::shared_ptr<ToolContext> context = tool_context_new();
    context->working_dir = dir.path();
    EXPECT_FALSE(context->person_message_waiting);
    auto queue = std::make_shared<agent::PersonMessageQueue>();
    tool_context_waiting_on(*context, queue);
    ASSERT_TRUE(context->person_message_waiting);
    EXPECT_FALSE(context->person_message_waiting());
    agent::steer_push(*queue, "stop after the tests", {});
    EXPECT_TRUE(context->person_message_waiting());

    {
        std::ofstream(dir / "a.txt") << "one\n";
    }
    ASSERT_FALSE(exec_tool_call(*context, "read", R"({"path":"a.txt"})").is_error);
    const std::string_view unread = "You have not read this file in this session";
    const ToolOutcome known = exec_tool_call(*context, "edit", R"({"path":"a.txt","old":"nope","new":"two"})");
    ASSERT_TRUE(known.is_error);
    EXPECT_EQ(known.text.find(unread), std::string::npos) << known.text;

    const std::shared_ptr<ReadSet> before = context->read_set;
    tool_context_history_adopted(*context);
    EXPECT_FALSE(context->person_message_waiting());
    EXPECT_EQ(context->person_messages, queue) << "the front end keeps filling the same queue";
    ASSERT_TRUE(context->read_set);
    EXPECT_NE(context->read_set, before);
    const ToolOutcome unknown = exec_tool_call(*context, "edit", R"({"path":"a.txt","old":"nope","new":"two"})");
    ASSERT_TRUE(unknown.is_error);
    EXPECT_NE(unknown.text.find(unread), std::string::npos) << unknown.text;
}

} // namespace
} // namespace quarnel::tools
