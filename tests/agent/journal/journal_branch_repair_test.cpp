// A replayed branch made fit to send again: calls left without results get the interrupted
// result right after them, results whose call a broken chain lost are dropped, and the anchored
// records keep their places among the messages.
#include "agent/journal/branch_repair.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Messages = std::vector<ai::ChatMessage>;

// Runs branch_complete_tool_calls over small hand-built histories and compares the whole result.
// The function edits the messages and the replayed state in place, and the count of broken links
// passed to it decides whether results without a call are kept or dropped. The helpers build the
// four message shapes the tests need: a prompt, an assistant message with calls, their results,
// and the results the repair inserts.
ai::ChatMessage user(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }
ai::ChatMessage calls(std::vector<std::string> ids)
{
    ai::ChatMessage message{ai::Role::Assistant, {ai::TextBlock{"looking"}}};
    for (std::string& id : ids)
        message.blocks.emplace_back(ai::ToolUseBlock{std::move(id), "bash", "{}", ""});
    return message;
}
ai::ChatMessage results(std::vector<std::string> ids)
{
    ai::ChatMessage message{ai::Role::User, {}};
    for (std::string& id : ids)
        message.blocks.emplace_back(ai::ToolResultBlock{std::move(id), "ok", false});
    return message;
}
// Messages are compared whole, so the text and the error flag must match what the repair writes
// exactly.
ai::ChatMessage interrupted(std::vector<std::string> ids)
{
    ai::ChatMessage message{ai::Role::User, {}};
    for (std::string& id : ids)
        message.blocks.emplace_back(ai::ToolResultBlock{std::move(id), "the call was not run: the turn was interrupted", true});
    return message;
}

TEST(JournalBranchRepair, CallsAndResults)
{
    struct Case {
        std::string name;
        Messages in;
        uint64_t broken;
        Messages out;
    };
    // With one of two results present, the missing one gets a message of its own directly after
    // the calls, ahead of the recorded result. Over a broken chain, results are dropped one by
    // one: "y" goes while "a" stays beside it, and a message left with no blocks, such as the one
    // for "x", is removed.
    const Case cases[] = {
        {"whole turn untouched", {user("q"), calls({"a"}), results({"a"}), user("r")}, 0,
         {user("q"), calls({"a"}), results({"a"}), user("r")}},
        {"killed during the call: the last message", {user("q"), calls({"a", "b"})}, 0,
         {user("q"), calls({"a", "b"}), interrupted({"a", "b"})}},
        {"a later prompt follows the calls", {user("q"), calls({"a"}), user("go on")}, 0,
         {user("q"), calls({"a"}), interrupted({"a"}), user("go on")}},
        {"one of two results came", {user("q"), calls({"a", "b"}), results({"a"})}, 0,
         {user("q"), calls({"a", "b"}), interrupted({"b"}), results({"a"})}},
        {"orphaned results kept while the chain is whole", {results({"x"}), user("q")}, 0,
         {results({"x"}), user("q")}},
        {"orphaned results dropped over a broken chain", {user("q"), results({"x"}), calls({"a"}), results({"a", "y"})}, 1,
         {user("q"), calls({"a"}), results({"a"})}},
        {"first message's results dropped", {results({"x"}), user("q")}, 2, {user("q")}},
        {"nothing", {}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Messages messages = c.in;
        ReplayedState state;
        branch_complete_tool_calls(messages, state, c.broken);
        EXPECT_EQ(messages, c.out);
    }
}

// Anchors count the messages before a record: an insertion raises those above it, a removal
// lowers those above it.
TEST(JournalBranchRepair, AnchorsFollowTheMessages)
{
    Messages messages{user("q"), calls({"a"}), user("go on"), calls({"b"})};
    ReplayedState state;
    // The first insertion goes in after two messages, so anchors 3 and 4 become 4 and 5 while 2
    // stays, as it is not above that place. The second goes in at the end, after five messages,
    // and moves none.
    state.commits = {{1, "c1", "s", {}}, {2, "c2", "s", {}}, {3, "c3", "s", {}}, {4, "c4", "s", {}}};
    state.lean_results.push_back({3, {}});
    branch_complete_tool_calls(messages, state, 0);
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[2], interrupted({"a"}));
    EXPECT_EQ(messages[5], interrupted({"b"}));
    std::vector<uint64_t> anchors;
    for (const AnchoredCommit& commit : state.commits)
        anchors.push_back(commit.anchor);
    EXPECT_EQ(anchors, (std::vector<uint64_t>{1, 2, 4, 5}));
    EXPECT_EQ(state.lean_results[0].anchor, 4u);

    // Removing the second message lowers anchor 3 to 2; anchor 1 counts only the prompt before it
    // and stays.
    Messages broken{user("q"), results({"x"}), user("r")};
    ReplayedState lowered;
    lowered.offers.push_back({{"p"}, 3, std::nullopt});
    lowered.offers.push_back({{"p"}, 1, std::nullopt});
    branch_complete_tool_calls(broken, lowered, 1);
    EXPECT_EQ(broken, (Messages{user("q"), user("r")}));
    EXPECT_EQ(lowered.offers[0].anchor, 2u);
    EXPECT_EQ(lowered.offers[1].anchor, 1u);
}

} // namespace
} // namespace quarnel::agent
