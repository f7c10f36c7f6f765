// The compaction's journal over a live session: the compact record written durably and read back
// on resume as the summary message and the kept messages, with the model in force and the state
// the journal held.
#include "agent/journal/journal_line.h"
#include "agent/journal/live_session_journal.h"
#include "agent/journal/recorder.h"
#include "agent/journal/records/goal_state.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/journal/records/stash_record.h"
#include "agent/planning/todo_step.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

ai::ChatMessage compaction_text(ai::Role role, std::string text) { return {role, {ai::TextBlock{std::move(text)}}}; }

TEST(JournalCompactionView, CompactRecordReplaysAsTheNewHistory)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {compaction_text(ai::Role::User, "old question"),
                                                      compaction_text(ai::Role::Assistant, "old answer")}));
        auto view = live_session_journal(session);
        TurnSignature report;
        report.subject = SignatureSubject::Fold;
        report.input = 10;
        ASSERT_TRUE(view->append_compact_request(report));
        ASSERT_TRUE(view->require_history_loaded());
        ASSERT_TRUE(view->sync());
        CompactionRecord record;
        record.summary = "we talked";
        record.model = "m@acct";
        record.stash = "stashed";
        record.messages = {compaction_text(ai::Role::Assistant, "kept")};
        ASSERT_TRUE(view->write_compaction(record));
        EXPECT_EQ(session.anchor, 2u);
        // The history after compaction grows: only the new message is written.
        ASSERT_TRUE(session_record_messages(session, {compaction_text(ai::Role::User, "we talked"),
                                                      compaction_text(ai::Role::Assistant, "kept"),
                                                      compaction_text(ai::Role::User, "next")}));
        ASSERT_TRUE(view->write_rules_snapshot({"instr", {"bash", "read"}}));
        ASSERT_TRUE(view->write_rules_snapshot({"instr", {"bash", "read"}}));
    }
    // Every line is JSON to Python too.
    const quarnel::test::ProgramOutput kinds = quarnel::test::run_python(
        "import json,sys\nprint(' '.join(json.loads(l)['kind'] for l in open(sys.stdin.read().strip())))",
        journal.string());
    EXPECT_EQ(kinds.out, "meta message message signed compact message outline\n") << kinds.err;

    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_EQ(loaded->history.size(), 3u);
    EXPECT_EQ(loaded->history[0], compaction_text(ai::Role::User, "we talked"));
    EXPECT_EQ(loaded->history[1], compaction_text(ai::Role::Assistant, "kept"));
    EXPECT_EQ(loaded->history[2], compaction_text(ai::Role::User, "next"));
    EXPECT_EQ(loaded->session->recorded.model->model, "m@acct");
    // The stash is a stash record's object, and the resumed session has it back.
    EXPECT_EQ(loaded->session->recorded.state_values.at(SessionRecordKind::Stash), "{\"text\":\"stashed\"}");
    EXPECT_EQ(loaded->session->live_stash.text, "stashed");
}

// The records before a compaction are not replayed: the model in force comes back from the
// snapshot alone, with its effort and composite account; a switch made after the last turn is in
// force though no turn ran on it yet.
TEST(JournalCompactionView, TheSnapshotKeepsTheModelInForceWhole)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    const ModelRecord ran{"m@acct", ai::EffortLevel::Low, "work"};
    const ModelRecord switched{"n@acct", ai::EffortLevel::High, "work"};
    for (const bool switch_made : {false, true}) {
        std::filesystem::remove(journal);
        const ModelRecord& in_force = switch_made ? switched : ran;
        {
            LiveSession session(journal, "/w", "m");
            session_set_composite(session, "work");
            session_set_model(session, "m@acct", ai::EffortLevel::Low);
            ASSERT_TRUE(session_record_messages(session, {compaction_text(ai::Role::User, "old question"),
                                                          compaction_text(ai::Role::Assistant, "old answer")}));
            if (switch_made) {
                ASSERT_TRUE(session_record_model(session, switched));
            }
            auto view = live_session_journal(session);
            ASSERT_TRUE(view->require_history_loaded());
            CompactionRecord record;
            record.summary = "we talked";
            record.model = "m@acct";
            ASSERT_TRUE(view->write_compaction(record));
            EXPECT_EQ(session.recorded.model, in_force) << switch_made;
        }
        auto loaded = session_load_branch(journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->history, std::vector<ai::ChatMessage>{compaction_text(ai::Role::User, "we talked")});
        EXPECT_EQ(loaded->session->recorded.model, in_force) << switch_made;
    }
}

// A compaction that brings none of the session's state leaves what a resume restores as it was:
// the todo list, the goal, the schedules and the stash the journal held come back from the
// snapshot, as the records before it are not replayed.
TEST(JournalCompactionView, ACompactionLeavesTheRestoredStateAsItWas)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {compaction_text(ai::Role::User, "old question"),
                                                      compaction_text(ai::Role::Assistant, "old answer")}));
        const std::pair<SessionRecordKind, std::string> states[] = {
            {SessionRecordKind::Todo, R"([{"id":1,"text":"read the code","state":"todo","by":"model"}])"},
            {SessionRecordKind::Goal, R"({"text":"ship it","turns":0,"minutes":0,"cents":0,"status":"paused","why":"asked","done":0,"ran":0})"},
            {SessionRecordKind::Schedule,
             R"([{"id":"s-1","origin":"person","cron":"0 9 * * 1-5","said":"weekdays at 9","prompt":"standup","placement":"here","status":"armed","created":1,"runs":0,"fails":0,"silent":0,"day":0,"day_cents":0,"cents":0,"tokens":0,"history":[],"tz":"Europe/Berlin"}])"},
            {SessionRecordKind::Stash, R"({"text":"later","files":["a.png"]})"},
        };
        for (const auto& [kind, value] : states)
            ASSERT_TRUE(session_append_history_entry(session, session_record_make(kind, StateRecord{value})));
    }
    std::optional<std::vector<TodoStep>> todo;
    std::optional<GoalView> goal;
    std::vector<ScheduleEntry> schedules;
    SessionStash stash;
    {
        auto before = session_load_branch(journal);
        ASSERT_TRUE(before) << before.error().message();
        LiveSession& session = *before->session;
        todo = session.recorded_todo;
        goal = session.recorded_goal;
        schedules = session.recorded_schedules;
        stash = session.recorded_stash;
        ASSERT_TRUE(todo && !todo->empty());
        ASSERT_TRUE(goal);
        ASSERT_EQ(schedules.size(), 1u);
        ASSERT_FALSE(stash.empty());
        auto view = live_session_journal(session);
        ASSERT_TRUE(view->require_history_loaded());
        CompactionRecord record;
        record.summary = "we talked";
        ASSERT_TRUE(view->write_compaction(record));
    }
    auto after = session_load_branch(journal);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->history, std::vector<ai::ChatMessage>{compaction_text(ai::Role::User, "we talked")});
    EXPECT_EQ(after->session->recorded_todo, todo);
    EXPECT_EQ(after->session->recorded_goal, goal);
    EXPECT_EQ(after->session->recorded_schedules, schedules);
    EXPECT_EQ(after->session->recorded_stash, stash);
}

} // namespace
} // namespace quarnel::agent
