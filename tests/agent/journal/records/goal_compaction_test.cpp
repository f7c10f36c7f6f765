// A compaction's goal entry is a goal record like any other: the compact line it sits in reads
// back, and its goal reads as the goal the run pursued.
#include "agent/journal/journal_line.h"
#include "agent/journal/live_session_journal.h"
#include "agent/journal/records/goal_record.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

// Follows a goal from the run's own types (GoalRequest, GoalRunStatus) through a compaction on
// disk to the GoalView that a reader gets, so it covers the conversion between the two forms as
// well as the JSON.
TEST(GoalCompactionEntry, CompactLineWithAGoalReadsBack)
{
    quarnel::test::TempDir tmp;
    const std::filesystem::path journal = tmp / "s.jsonl";
    {
        // The session and its view live in this inner scope and are destroyed before the journal
        // is opened for reading below.
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {{ai::Role::User, {ai::TextBlock{"question"}}}}));
        auto view = live_session_journal(session);
        ASSERT_TRUE(view->require_history_loaded());
        CompactionRecord record;
        record.summary = "we talked";
        // The cents value does not fit in 32 bits; it is there to show the clamp to 4294967295 on
        // the way back. The minutes are left unset.
        record.goal = JournalGoal{GoalRequest{.text = "ship", .check = "make", .turns = 5, .minutes = {},
                                              .dollars_cents = 99999999999ull},
                                  GoalRunStatus{GoalRunState::Stopped, 3, 1200, 0, "the build broke"}};
        record.messages = {{ai::Role::Assistant, {ai::TextBlock{"kept"}}}};
        ASSERT_TRUE(view->write_compaction(record));
    }
    std::ifstream in(journal);
    std::string line;
    // A later compact line would replace an earlier one here, so the checks run on the last one in
    // the file.
    std::optional<SessionRecord> compact;
    while (std::getline(in, line)) {
        auto record = session_parse_journal_line(line);
        ASSERT_TRUE(record) << record.error() << "\n" << line;
        if (record->kind == SessionRecordKind::Compact)
            compact = *record;
    }
    ASSERT_TRUE(compact);
    const auto& entries = std::get<CompactSnapshot>(compact->body).entries;
    // The goal is expected as the third entry of the snapshot; the size check keeps the index 2
    // below within bounds.
    ASSERT_GE(entries.size(), 3u);
    auto goal = session_record_goal_read(entries[2]);
    // Three layers are opened in turn: the record is a goal record, its goal was read without
    // error, and there is a goal rather than null.
    ASSERT_TRUE(goal && *goal);
    ASSERT_TRUE(**goal);
    const GoalView& state = ***goal;
    EXPECT_EQ(state.text, "ship");
    EXPECT_EQ(state.check, "make");
    EXPECT_EQ(state.turns, 5u);
    EXPECT_EQ(state.cents, 4294967295u);
    // The run's stopped state carries plain text, which reads back as a stop reason of kind Error
    // with that text.
    EXPECT_EQ(state.status, (GoalStatus{GoalStatus::Kind::Stopped, GoalStopReason{GoalStopReason::Kind::Error, "the build broke"}}));
    EXPECT_EQ(state.done, 3u);
    EXPECT_EQ(state.ran, 1200u);
}

} // namespace
} // namespace quarnel::agent
