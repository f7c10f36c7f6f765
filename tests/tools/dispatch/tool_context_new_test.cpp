// A new tool context: working directory ".", its own instance text and fresh shared records, the
// default bash time-out and output budget.
#include "tools/dispatch/tool_context.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quarnel::tools
