// The run's session record over its journal: the turn events a one-shot run's listener hands on
// reach the live session's recorder (usage, tool results, a child task's reads, the conversation).
#include "session/run/checkout/journal_recorder.h"

#include "agent/journal/journal_line.h"
#include "agent/progress.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

agent::TurnEvent journal_recorder_progress(const agent::ProgressEvent& event)
{
    return {agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&event}};
}

std::vector<agent::SessionRecord> journal_recorder_lines(const fs::path& journal)
{
    std::ifstream in(journal);
    std::vector<agent::SessionRecord> records;
    for (std::string line; std::getline(in, line);) {
        auto record = agent::session_parse_journal_line(line);
        EXPECT_TRUE(record) << line;
        if (record)
            records.push_back(*record);
    }
    return records;
}

TEST(JournalRecorderSink, TurnEventsReachTheRecorder)
{
    test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    agent::LiveSession session(journal, "/w", "m");
    agent::AgentState agent;
    agent.request.effort = ai::EffortLevel::High;
    const std::shared_ptr<OneshotSession> recorder = run_journal_recorder(session, agent);
    recorder->set_model("m", 0);
    EXPECT_TRUE(session.asked_at);
    ASSERT_TRUE(session.live_model);
    EXPECT_EQ(session.live_model->effort, ai::EffortLevel::High);

    recorder->record_event(agent::TurnEvent::step_end(ai::Usage{.input = 3, .output = 4}, 0));
    EXPECT_EQ(session.turn_usage->input, 3u);
    // A tool result with a cost only: the side cost, and the results' stamp.
    agent::ProgressToolDone done;
    done.name = "web";
    done.cost = 7;
    recorder->record_event(journal_recorder_progress(agent::ProgressEvent(done)));
    EXPECT_TRUE(session.tooled_at);
    ASSERT_TRUE(session.side_cost);
    EXPECT_EQ(session.side_cost->cost, 7u);

    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}},
                                                  {ai::Role::Assistant, {ai::TextBlock{"ok"}}}};
    recorder->record_event(agent::TurnEvent::history(history));
    EXPECT_EQ(session.anchor, 2u);

    // A child task's read: kept at its call, written at its result.
    agent::ProgressToolStart start;
    start.id = "r1";
    start.name = "read";
    start.args = "{\"path\":\"a\"}";
    recorder->record_event(journal_recorder_progress(agent::ProgressEvent(agent::ProgressNested("task-1", start))));
    ASSERT_EQ(session.child_reads.size(), 1u);
    agent::ProgressToolDone read_done;
    read_done.id = "r1";
    read_done.name = "read";
    read_done.bytes = 42;
    recorder->record_event(journal_recorder_progress(agent::ProgressEvent(agent::ProgressNested("task-1", read_done))));
    EXPECT_TRUE(session.child_reads.empty());

    const std::vector<agent::SessionRecord> records = journal_recorder_lines(journal);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].kind, agent::SessionRecordKind::Head); // the side cost
    EXPECT_EQ(records[2].kind, agent::SessionRecordKind::Model);
    EXPECT_EQ(records[5].body,
              agent::SessionRecordBody(agent::ChildReadRecord{"task-1", "{\"path\":\"a\"}", 42}));
}

} // namespace
} // namespace quarnel::session
