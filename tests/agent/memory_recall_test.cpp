// Recalled memory kept in step with a folded history, injected notes, and the goal trail.
#include "agent/harness_notes.h"
#include "agent/memory_recall.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Recall blocks name their facts as "<memory from="quarnel">scope:key</memory>"; results name
// theirs as "fact scope:key"; pinned facts are listed.
class RecallTestHooks final : public MemoryRecallHooks {
public:
    std::vector<MemoryKey> pinned;
    bool broken = false;

    Result<std::vector<MemoryKey>> block_keys(std::string_view block) override
    {
        if (broken)
            return std::unexpected(Error::not_available("memory"));
        block.remove_prefix(harness_open::MEMORY.size());
        return std::vector<MemoryKey>{parse(block.substr(0, block.find('<')))};
    }
    Result<std::vector<MemoryKey>> result_keys(std::string_view content, bool is_error) override
    {
        if (is_error || !content.starts_with("fact "))
            return std::vector<MemoryKey>{};
        return std::vector<MemoryKey>{parse(content.substr(5))};
    }
    Result<bool> entry_pinned(const MemoryKey& key) override
    {
        return std::find(pinned.begin(), pinned.end(), key) != pinned.end();
    }

private:
    static MemoryKey parse(std::string_view text)
    {
        return {static_cast<uint8_t>(text[0] - '0'), std::string(text.substr(2))};
    }
};

RecalledItem recall_item(uint8_t scope, std::string key) { return {std::move(key), scope, 7}; }

std::vector<ai::ChatMessage> recall_history()
{
    return {{ai::Role::User, {ai::TextBlock{std::string(harness_open::MEMORY) + "1:shown</memory>"}, ai::TextBlock{"hi"}}},
            {ai::Role::User, {ai::ToolResultBlock{"c1", "fact 2:named", false}, ai::ToolResultBlock{"c2", "fact 2:failed", true}}}};
}

TEST(MemoryRecall, KeysTheHistoryShowsComeFromRecallBlocksAndResults)
{
    RecallTestHooks hooks;
    const Result<std::vector<MemoryKey>> keys = history_memory_keys(recall_history(), hooks);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(*keys, (std::vector<MemoryKey>{{1, "shown"}, {2, "named"}})) << "an error result names no fact";
}

TEST(MemoryRecall, AFoldedHistoryKeepsOnlyTheFactsItStillShowsOrThatMustStay)
{
    RecallTestHooks hooks;
    hooks.pinned = {{1, "pinned"}};
    std::vector<RecalledItem> recalled = {recall_item(1, "shown"), recall_item(2, "named"), recall_item(1, "remembered"),
                                          recall_item(1, "pinned"), recall_item(1, "folded")};
    std::vector<MemoryNote> notes;
    memory_note_track(notes, {1, "remembered"}, MEMORY_KEEP_REMEMBERED, 3);
    memory_note_track(notes, {1, "folded"}, 0, 4);
    memory_note_track(notes, {1, "shown"}, 2, 5);
    memory_recall_prune(recalled, notes, recall_history(), hooks);
    EXPECT_EQ(recalled, (std::vector<RecalledItem>{recall_item(1, "shown"), recall_item(2, "named"),
                                                   recall_item(1, "remembered"), recall_item(1, "pinned")}));
    // The folded fact's note leaves; the remembered one is out of view, the shown one is not.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].key, (MemoryKey{1, "remembered"}));
    EXPECT_TRUE(notes[0].gone);
    EXPECT_EQ(notes[1].key, (MemoryKey{1, "shown"}));
    EXPECT_FALSE(notes[1].gone);

    // A memory subsystem that cannot answer changes nothing.
    hooks.broken = true;
    const std::vector<RecalledItem> before = {recall_item(1, "gone")};
    std::vector<RecalledItem> untouched = before;
    memory_recall_prune(untouched, notes, recall_history(), hooks);
    EXPECT_EQ(untouched, before);
    // Nor does the program's own stand-in, which answers "not available yet".
    memory_recall_prune(untouched, notes, recall_history(), *memory_recall_hooks());
    EXPECT_EQ(untouched, before);
}

TEST(MemoryRecall, TrackingANoteAgainBringsItBack)
{
    std::vector<MemoryNote> notes;
    memory_note_track(notes, {1, "k"}, 0, 1);
    notes[0].gone = true;
    memory_note_track(notes, {1, "k"}, MEMORY_KEEP_REMEMBERED, 9);
    EXPECT_EQ(notes, (std::vector<MemoryNote>{{{1, "k"}, 9, MEMORY_KEEP_REMEMBERED, false}}));
}

// A tool call and its result, as one model message and the answer to it.
void trail_push_call(std::vector<ai::ChatMessage>& history, const std::string& id, const std::string& command)
{
    history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, "bash", "{\"command\":\"" + command + "\"}"}}});
    ai::ToolResultBlock result;
    result.tool_use_id = id;
    result.content = "exit code 0";
    history.push_back({ai::Role::User, {result}});
}

// Each capture saves the calls made since the one before; stretches without calls save nothing;
// eight are kept, the oldest dropped first.
TEST(MemoryRecall, TheGoalTrailSavesTheCallsOfEachNewStretch)
{
    GoalTrailCapture trail;
    std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"a"}}}};
    trail_push_call(history, "c0", "make");
    goal_trail_capture(trail, history);
    EXPECT_TRUE(trail.saved_trails.empty()) << "nothing is captured while goal tracking is off";
    trail.tracking = true;
    goal_trail_capture(trail, history);
    ASSERT_EQ(trail.saved_trails.size(), 1u) << "the first capture takes the history from the turn's start";
    EXPECT_EQ(trail.saved_trails[0].calls, 1u);
    EXPECT_NE(trail.saved_trails[0].text.find("make"), std::string::npos);
    history.push_back({ai::Role::Assistant, {ai::TextBlock{"thinking aloud"}}});
    goal_trail_capture(trail, history);
    EXPECT_EQ(trail.saved_trails.size(), 1u) << "a stretch without calls saves nothing";
    for (int i = 1; i <= 10; ++i) {
        trail_push_call(history, "c" + std::to_string(i), "step" + std::to_string(i));
        goal_trail_capture(trail, history);
    }
    goal_trail_capture(trail, history); // nothing new
    EXPECT_EQ(trail.mark, history.size());
    EXPECT_EQ(trail.second_mark, history.size());
    ASSERT_EQ(trail.saved_trails.size(), GOAL_TRAIL_EXCERPTS_MAX);
    for (const CallTrail& part : trail.saved_trails)
        EXPECT_EQ(part.calls, 1u) << "no call is saved twice";
    EXPECT_NE(trail.saved_trails.front().text.find("step3"), std::string::npos);
    EXPECT_NE(trail.saved_trails.back().text.find("step10"), std::string::npos);
}

} // namespace
} // namespace quarnel::agent
