// The recall lists read back from a history: which facts its blocks and memory tool replies show,
// in which turn, and how the shown and carried lists follow.
#include "agent/harness_notes.h"
#include "agent/history_facts.h"
#include "agent/memory/recall/recall_hooks.h"
#include "agent/memory/recall/recall_state.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Feeds hand-built chat histories to the code that works out which facts a conversation has
// already shown. The helpers make messages from text and tool result blocks, and the BLOCK
// constants hold memory blocks as they appear in a history. The tests go from single records, with
// their turn and the way they were seen, to the merged shown and carried lists, then to the
// readers that refill a recalled list. The last test checks that counts gathered in two parts lead
// to the same list as one pass over the messages.
ai::ChatMessage person(std::vector<ai::ContentBlock> blocks) { return {ai::Role::User, std::move(blocks)}; }
ai::ChatMessage assistant() { return {ai::Role::Assistant, {ai::TextBlock{"on it"}}}; }
ai::ContentBlock text(std::string t) { return ai::TextBlock{std::move(t)}; }
ai::ContentBlock result(std::string content, bool is_error = false) { return ai::ToolResultBlock{"call", std::move(content), is_error}; }

const std::string BLOCK_AB =
    "<memory from=\"quarnel\">Facts:\n- a.b [project · rev 3 · 1d ago · source person]: text\n</memory>";
// Names a.b at a lower revision than BLOCK_AB, so that a history holding both shows which revision
// wins.
const std::string BLOCK_AB_OLDER = "<memory from=\"quarnel\">\n- a.b [project · rev 2]: older\n- g.x [global · pinned · rev 12]: y\n</memory>";
const std::string FOLD = std::string(harness_open::FOLDED_CALLS) + "read a.rs</note>";

// Only a message with the person's own text opens a turn. The result in the third message
// therefore still belongs to turn 0, the fold note opens none, and "next question" starts turn 1,
// which also covers the tool replies after it.
TEST(RecallState, TurnsFollowPersonMessagesAndSkipFoldNotesAndResults)
{
    // The unclosed block naming "cut" yields no record, nor do the failed "remembered" reply and
    // the rename reply.
    const std::vector<ai::ChatMessage> history = {
        person({text("how do I link?")}),
        assistant(),
        person({result("found it\n" + BLOCK_AB + "\n<memory from=\"quarnel\">- cut [project · rev 1]: no close")}),
        person({text(FOLD)}),
        person({text("next question"), text(BLOCK_AB_OLDER)}),
        person({result("remembered `deploy.steps` (project, revision 4)\nmore"),
                result("remembered `bad.one` (project, revision 5)", true),
                result("renamed `a` to `b`")}),
    };
    // The callback decides whether a fact counts as pinned. The word "pinned" in the block's own
    // line does not: without a callback the same g.x line is read as an ordinary Block.
    const std::vector<RecallRebuildRecord> records =
        recall_state_records(history, [](MemoryScope scope, std::string_view key) {
            return scope == MemoryScope::Global && key == "g.x";
        });
    const std::vector<RecallRebuildRecord> expected = {
        {"a.b", 3, MemoryScope::Project, RecallSeen::Block, 0},
        {"a.b", 2, MemoryScope::Project, RecallSeen::Block, 1},
        {"g.x", 12, MemoryScope::Global, RecallSeen::Pinned, 1},
        {"deploy.steps", 4, MemoryScope::Project, RecallSeen::Reply, 1},
    };
    EXPECT_EQ(records, expected);
    // A memory that is off sees no pinned fact.
    EXPECT_EQ(recall_state_records(history, nullptr)[2].seen, RecallSeen::Block);
}

// A block in a text part must fill that part exactly: the leading "see " or one trailing newline
// is enough to reject it. Tool results are read more loosely, as a block after "found it" is still
// found there.
TEST(RecallState, ATextBlockCountsOnlyWhenItIsOneWholeBlock)
{
    const std::vector<ai::ChatMessage> history = {person({text("see " + BLOCK_AB)}), person({text(BLOCK_AB + "\n")})};
    EXPECT_TRUE(recall_state_records(history, nullptr).empty());
}

TEST(RecallState, RebuildKeepsTheHighestRevisionAndEmptiesCarriedOfWhatIsShown)
{
    const std::vector<ai::ChatMessage> history = {person({text("q")}), person({result(BLOCK_AB)}),
                                                  person({text("r"), text(BLOCK_AB_OLDER)})};
    std::vector<RecalledItem> shown;
    // The middle number is the scope, 0 for project and 1 for global, and the last is the
    // revision.
    std::vector<RecalledItem> carried = {{"a.b", 0, 1}, {"kept.one", 0, 9}, {"g.x", 0, 5}};
    recall_state_rebuild(history, shown, carried, nullptr);
    // a.b is shown at revision 3 and later at 2, and 3 is kept. Its carried entry at revision 1
    // goes because the fact is now shown.
    const std::vector<RecalledItem> want_shown = {{"a.b", 0, 3}, {"g.x", 1, 12}};
    const std::vector<RecalledItem> want_carried = {{"kept.one", 0, 9}, {"g.x", 0, 5}};
    EXPECT_EQ(shown, want_shown);
    EXPECT_EQ(carried, want_carried); // a project entry of the global key stays
}

TEST(RecallState, TheInstalledReadersRefillTheRecalledListOfANewHistory)
{
    std::vector<ai::ChatMessage> history = {person({text("q"), text(BLOCK_AB)})};
    std::vector<RecalledItem> recalled;
    // The remembered entry for a.b is older than the one in the history; the result holds the key
    // once, at the history's revision 3.
    const std::vector<RecalledItem> remembered = {{"a.b", 0, 1}};
    ASSERT_TRUE(memory_recall_readers_new()->recall_for_history(history, recalled, remembered));
    const std::vector<RecalledItem> want = {{"a.b", 0, 3}};
    EXPECT_EQ(recalled, want);
}

// A long history's kept counts name what a rebuild shows, however its messages were counted in two
// parts (as a checkpoint's counts are extended by the records after it), and the readers refill
// from that list as they do from the messages.
TEST(RecallState, KeptCountsNameWhatARebuildOfTheWholeHistoryShows)
{
    const std::vector<ai::ChatMessage> history = {
        person({text("how do I link?")}),
        {ai::Role::Assistant, {ai::TextBlock{BLOCK_AB}}}, // an answer's block names nothing
        person({result("found it\n" + BLOCK_AB_OLDER)}),
        person({text(FOLD)}),
        person({text("next question"), text(BLOCK_AB)}),
        person({result("remembered `deploy.steps` (project, revision 4)\nmore"),
                result("remembered `bad.one` (project, revision 5)", true)}),
        assistant(),
    };
    std::vector<RecalledItem> whole;
    std::vector<RecalledItem> none;
    recall_state_rebuild(history, whole, none, nullptr);
    // a.b first appears at revision 2 in the tool result and rises to 3 with the later block, yet
    // it is listed once and ahead of g.x.
    const std::vector<RecalledItem> want = {{"a.b", 0, 3}, {"g.x", 1, 12}, {"deploy.steps", 0, 4}};
    ASSERT_EQ(whole, want);
    const std::vector<RecalledItem> remembered = {{"a.b", 0, 1}, {"kept.one", 0, 9}};
    // Runs from 0 through 7 for the seven messages, so both ends, where one part is empty, are
    // covered too.
    for (size_t split = 0; split <= history.size(); ++split) {
        SCOPED_TRACE(split);
        const HistoryCounts first = history_counts_read(std::span(history).first(split), HistoryCounts{});
        // The second part continues from the first part's counts; starting from empty ones would
        // lose the facts named before the split.
        const HistoryCounts counts = history_counts_read(std::span(history).subspan(split), first);
        EXPECT_EQ(counts.recalls, want);
        std::vector<ai::ChatMessage> copy = history;
        std::vector<RecalledItem> noted;
        std::vector<RecalledItem> read;
        ASSERT_TRUE(memory_recall_readers_new()->recall_for_history_noted(copy, noted, remembered, counts.recalls));
        ASSERT_TRUE(memory_recall_readers_new()->recall_for_history(copy, read, remembered));
        EXPECT_EQ(noted, read);
    }
}

} // namespace
} // namespace quarnel::agent
