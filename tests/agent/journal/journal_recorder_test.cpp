// What the sinks report during a turn reaches the journal: usage split between the answer and
// side costs, failures, child tasks' reads, the model.
#include "agent/journal/journal_line.h"
#include "agent/journal/recorder.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Drives a `LiveSession` through the calls made during a turn, ends the turn, then parses the
// journal back line by line and compares the records. State gathers in the session first: usage,
// side cost, model and child reads are checked there before `session_record_turn_end` is called.
// The journal file itself appears only once there is something to record.
std::vector<SessionRecord> recorder_records(const fs::path& journal)
{
    std::ifstream in(journal);
    std::vector<SessionRecord> records;
    // `value()` throws on a line that does not parse, so a damaged journal fails the test instead
    // of shortening the list.
    for (std::string line; std::getline(in, line);)
        records.push_back(session_parse_journal_line(line).value());
    return records;
}

TEST(JournalRecorderOps, UsageGoesToTheAnswerOrTheSideCost)
{
    quarnel::test::TempDir tmp;
    LiveSession session(tmp / "s.jsonl", "/w", "m");
    // A cost without tokens is no answer: it goes to the side cost and leaves `answered_at` unset.
    session_add_usage(session, ai::Usage{.cost = 5});
    EXPECT_FALSE(session.answered_at);
    EXPECT_EQ(session.side_cost->cost, 5u);
    session_add_usage(session, ai::Usage{.cache_write_1h = 3, .cost = 2}); // one-hour writes alone count as cost only
    EXPECT_EQ(session.side_cost->cost, 7u);
    // Input or output tokens mark the turn as answered, and the counts add up: 4 + 6 = 10.
    session_add_usage(session, ai::Usage{.input = 4, .output = 1});
    session_add_usage(session, ai::Usage{.input = 6});
    EXPECT_TRUE(session.answered_at);
    EXPECT_EQ(session.turn_usage->input, 10u);

    session_set_model(session, "m2", ai::EffortLevel::High);
    // Cleared so that the repeated call, which changes neither model nor effort, has to set it
    // again.
    session.asked_at.reset();
    session_set_model(session, "m2", ai::EffortLevel::High);
    EXPECT_TRUE(session.asked_at); // stamped every time
    session_set_composite(session, std::string("team"));

    ASSERT_TRUE(session_record_turn_end(session, {{ai::Role::User, {ai::TextBlock{"q"}}},
                                                  {ai::Role::Assistant, {ai::TextBlock{"a"}}}},
                                        nullptr));
    const std::vector<SessionRecord> records = recorder_records(tmp / "s.jsonl");
    ASSERT_EQ(records.size(), 5u); // meta, head with the side cost, model, two messages
    EXPECT_EQ(records[1].kind, SessionRecordKind::Head);
    // Two model calls and the composite end up in a single record holding the final values.
    EXPECT_EQ(records[2].body, SessionRecordBody(ModelRecord{"m2", ai::EffortLevel::High, "team"}));
    EXPECT_FALSE(session.side_cost);
}

TEST(JournalRecorderOps, FailuresAndChildReads)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    // Before the journal exists nothing is kept.
    ASSERT_TRUE(session_note_child_read_call(session, "t1", "r0", "--all"));
    EXPECT_TRUE(session.child_reads.empty());
    // An empty failure text succeeds without creating the journal; the non-empty one below creates
    // it.
    ASSERT_TRUE(session_append_text_record(session, ""));
    EXPECT_FALSE(fs::exists(journal));
    ASSERT_TRUE(session_append_text_record(session, "the provider failed"));
    ASSERT_TRUE(session_note_child_read_call(session, "t1", "r1", "--tail 5"));
    ASSERT_TRUE(session_note_child_read_call(session, "t1", "r2", "--head"));
    ASSERT_TRUE(session_note_child_read_result(session, "t1", "r1", 120));
    // A result whose id matches no noted call is accepted but adds no record.
    ASSERT_TRUE(session_note_child_read_result(session, "t1", "never", 1));
    ASSERT_TRUE(session_record_turn_end(session, {}, nullptr));
    const std::vector<SessionRecord> records = recorder_records(journal);
    // The opening record, the failure and two reads; neither `r0` nor `never` left a line.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].body, SessionRecordBody(FailedRecord{"the provider failed"}));
    EXPECT_EQ(records[2].body, SessionRecordBody(ChildReadRecord{"t1", "--tail 5", 120}));
    // `r2` never got a result, so its size stays empty instead of being written as 0.
    EXPECT_EQ(records[3].body, SessionRecordBody(ChildReadRecord{"t1", "--head", std::nullopt}));
}

} // namespace
} // namespace quarnel::agent
