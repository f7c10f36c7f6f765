// Answer text is journaled as it is shown: a run killed mid-answer resumes with the text shown
// last, and the finished answer replaces it.
#include "agent/journal/branch_replay.h"
#include "agent/journal/live_session.h"
#include "agent/journal/record_reads.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<ai::ChatMessage>;

ai::ChatMessage shown_text(ai::Role role, std::string body) { return {role, {ai::TextBlock{std::move(body)}}}; }

TEST(JournalShownAnswer, KilledMidAnswerKeepsTheShownText)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        // No close and no turn end: the process is gone after the second line was shown.
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
        ASSERT_TRUE(session_record_shown_answer(session, "line one\n"));
        ASSERT_TRUE(session_record_shown_answer(session, "line one\nline two\n"));
        ASSERT_TRUE(session_journal_sync_async(session));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history, (Messages{shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, "line one\nline two\n")}));
}

TEST(JournalShownAnswer, TheFinishedAnswerReplacesIt)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const Messages done = {shown_text(ai::Role::User, "u1"), shown_text(ai::Role::Assistant, "line one\nline two\nend")};
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {done[0]}));
        ASSERT_TRUE(session_record_shown_answer(session, "line one\n"));
        ASSERT_TRUE(session_record_messages(session, done));
        ASSERT_TRUE(session_record_messages(session, {done[0], done[1], shown_text(ai::Role::User, "u2")}));
    }
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->history, (Messages{done[0], done[1], shown_text(ai::Role::User, "u2")}));
}

TEST(JournalShownAnswer, NothingShownWritesNothing)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
    ASSERT_TRUE(session_record_shown_answer(session, ""));
    EXPECT_FALSE(session.shown_parent);
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// Pieces of a stream: whole lines are copied; a copy soon after the last one waits until the
// text doubled, and time lets the next line through.
TEST(JournalShownAnswer, PiecesAreCopiedAtLineEnds)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {shown_text(ai::Role::User, "u1")}));
    // The branch of the journal's last record, read as the file stands (the session holds its lock).
    auto shown = [&] {
        EXPECT_TRUE(session_journal_sync_async(session));
        auto index = session_tree_index_open(journal);
        EXPECT_TRUE(index);
        if (!index || index->entries.empty())
            return ai::ChatMessage{};
        auto branch = branch_records_read(index->entries,
                                          session_tree_branch_path(index->entries, index->entries.back().id), journal);
        EXPECT_TRUE(branch);
        ReplayedState state;
        const Messages history = branch ? journal_branch_replay(branch->records, state) : Messages{};
        return history.size() == 2 ? history[1] : ai::ChatMessage{};
    };
    ASSERT_TRUE(session_note_answer_text(session, "line one"));
    EXPECT_FALSE(session.shown_parent); // no line end yet
    ASSERT_TRUE(session_note_answer_text(session, "\nx"));
    EXPECT_EQ(shown(), shown_text(ai::Role::Assistant, "line one\n"));
    ASSERT_TRUE(session_note_answer_text(session, "\n"));
    EXPECT_EQ(shown(), shown_text(ai::Role::Assistant, "line one\n")) << "copied again within 100 ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_TRUE(session_note_answer_text(session, "y\n"));
    EXPECT_EQ(shown(), shown_text(ai::Role::Assistant, "line one\nx\ny\n"));
    ASSERT_TRUE(session_note_answer_text(session, std::string(40, 'z') + "\n"));
    EXPECT_EQ(shown(), shown_text(ai::Role::Assistant, "line one\nx\ny\n" + std::string(40, 'z') + "\n"));
}

} // namespace
} // namespace quarnel::agent
