// Picking a child task's `read` calls out of progress events: the start form with its arguments,
// the result form with its size, and every other event left alone.
#include "agent/journal/read_call_take.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Checks which progress events yield a `JournalReadCall`. The helper wraps an inner event as a
// child task's, with an optional task name, since only nested events qualify. A tool start
// supplies the arguments and a tool result supplies the size; both carry the task and call id,
// which is what ties the two together.
ProgressEvent read_take_nested(std::optional<std::string> task, ProgressEvent inner)
{
    return ProgressNested(std::move(task), std::move(inner));
}

TEST(JournalReadCallTake, StartAndResultFormsOfAReadGiveTheCall)
{
    const std::optional<JournalReadCall> start = journal_read_call_take(
        read_take_nested("sub-1", ProgressToolStart{"c1", "read", R"({"path":"a.txt"})"}));
    ASSERT_TRUE(start);
    // The fields are arguments, task, call id and bytes; a start has no size yet, so bytes is 0.
    EXPECT_EQ(*start, (JournalReadCall{R"({"path":"a.txt"})", "sub-1", "c1", 0}));

    const std::optional<JournalReadCall> bare =
        journal_read_call_take(read_take_nested(std::nullopt, ProgressToolStart{"c2", "read", std::nullopt}));
    ASSERT_TRUE(bare);
    // Absent arguments become an empty object and an absent task an empty string, so a start still
    // has arguments set.
    EXPECT_EQ(*bare, (JournalReadCall{"{}", "", "c2", 0}));

    ProgressToolDone done;
    done.id = "c1";
    done.name = "read";
    done.bytes = 42;
    const std::optional<JournalReadCall> result = journal_read_call_take(read_take_nested("sub-1", done));
    ASSERT_TRUE(result);
    // Empty arguments mark the result form, as opposed to the "{}" of a bare start.
    EXPECT_EQ(*result, (JournalReadCall{std::nullopt, "sub-1", "c1", 42}));
}

TEST(JournalReadCallTake, OtherEventsGiveNone)
{
    // This one has an id, so the tool name alone rules it out.
    ProgressToolDone other_tool;
    other_tool.id = "c3";
    other_tool.name = "bash";
    ProgressToolDone read_without_id;
    read_without_id.name = "read";
    struct Case {
        const char* name;
        ProgressEvent event;
    };
    const Case cases[] = {
        {"read of the run itself, not nested", ProgressToolStart{"c1", "read", "{}"}},
        {"another tool", read_take_nested("sub", other_tool)},
        {"read without an id", read_take_nested("sub", read_without_id)},
        {"a nested text", read_take_nested("sub", ProgressText{"read"})},
        {"an empty nested event", ProgressNested{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(journal_read_call_take(c.event), std::nullopt);
    }
}

} // namespace
} // namespace quarnel::agent
