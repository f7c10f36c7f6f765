// The run's session record over its journal: the turn events a one-shot run's listener hands on
// reach the live session's recorder (usage, tool results, a child task's reads, the conversation,
// retried failures); the account label reaches the model record; the turn's failure and
// signature follow its turn end.
#include "session/run/checkout/journal_recorder.h"
#include "agent/turn_event.h"

#include "agent/journal/journal_line.h"
#include "agent/journal/recorder.h"
#include "agent/journal/state_records.h"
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
    quarnel::test::TempDir tmp;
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

    // A proof-checker verdict with its counts: a lean record on the timeline.
    agent::LeanCheckRecord lean;
    lean.source = "answer";
    lean.ok = 1;
    recorder->record_event({agent::TurnEventKind::LeanVerdict, agent::LeanVerdictPayload{"ok", lean}});
    recorder->record_event({agent::TurnEventKind::LeanVerdict, agent::LeanVerdictPayload{"no counts", std::nullopt}});
    ASSERT_EQ(session.lean_results.size(), 1u);
    EXPECT_EQ(session.lean_results[0].anchor, 2u);

    const std::vector<agent::SessionRecord> records = journal_recorder_lines(journal);
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[6].kind, agent::SessionRecordKind::Lean);
    EXPECT_EQ(records[1].kind, agent::SessionRecordKind::Head); // the side cost
    EXPECT_EQ(records[2].kind, agent::SessionRecordKind::Model);
    EXPECT_EQ(records[5].body,
              agent::SessionRecordBody(agent::ChildReadRecord{"task-1", "{\"path\":\"a\"}", 42}));
}

// Why the prompt cache was cold for the exchange lands on the answer that carries its usage, once;
// a reason the journal has no word for is left out.
TEST(JournalRecorderSink, TheCacheReasonGoesOnTheUsageMessage)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    agent::LiveSession session(journal, "/w", "m");
    agent::AgentState agent;
    const std::shared_ptr<OneshotSession> recorder = run_journal_recorder(session, agent);
    const auto reason = [&](uint8_t code) {
        recorder->record_event({agent::TurnEventKind::CacheReason, agent::CachePayload{.reason = code}});
    };
    reason(1);
    recorder->record_event(agent::TurnEvent::step_end(ai::Usage{.input = 3, .output = 4}, 0));
    std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}},
                                            {ai::Role::Assistant, {ai::TextBlock{"ok"}}}};
    recorder->record_event(agent::TurnEvent::history(history));
    reason(7);
    recorder->record_event(agent::TurnEvent::step_end(ai::Usage{.input = 5, .output = 1}, 0));
    history.push_back({ai::Role::User, {ai::TextBlock{"more"}}});
    history.push_back({ai::Role::Assistant, {ai::TextBlock{"done"}}});
    recorder->record_event(agent::TurnEvent::history(history));
    ASSERT_TRUE(agent::session_close_journal(session));

    std::ifstream in(journal);
    std::vector<std::string> answers;
    for (std::string line; std::getline(in, line);)
        if (line.find("\"role\":\"assistant\"") != std::string::npos)
            answers.push_back(line);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0].find("\"why\":\"cold\""), std::string::npos) << answers[0];
    EXPECT_EQ(answers[1].find("\"why\""), std::string::npos) << answers[1];
    const auto first = agent::session_parse_journal_line(answers[0]);
    ASSERT_TRUE(first) << answers[0];
}

// A subagent's history-fold statistics, told by the child or by a grandchild through it, are kept
// in the session's journal as signed records on its timeline; its turn statistics are not.
TEST(JournalRecorderSink, ASubagentsFoldStatisticsAreKept)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    agent::LiveSession session(journal, "/w", "m");
    agent::AgentState agent;
    const std::shared_ptr<OneshotSession> recorder = run_journal_recorder(session, agent);
    recorder->record_event(agent::TurnEvent::history({{ai::Role::User, {ai::TextBlock{"hi"}}}}));

    const auto told = [&](agent::SignatureSubject subject, uint64_t input, bool grandchild) {
        agent::TurnSignature totals;
        totals.subject = subject;
        totals.input = input;
        agent::ProgressEvent inner{agent::ProgressSignature{totals}};
        if (grandchild)
            inner = agent::ProgressEvent(agent::ProgressNested("task-2", inner));
        recorder->record_event(journal_recorder_progress(agent::ProgressEvent(agent::ProgressNested("task-1", inner))));
    };
    told(agent::SignatureSubject::Fold, 7, false);
    told(agent::SignatureSubject::Turn, 8, false);
    told(agent::SignatureSubject::Fold, 9, true);
    // The parent's own statistics come another way; only the nested ones count here.
    agent::TurnSignature own;
    own.subject = agent::SignatureSubject::Fold;
    recorder->record_event(journal_recorder_progress(agent::ProgressEvent(agent::ProgressSignature{own})));

    ASSERT_EQ(session.anchored_records.size(), 2u);
    std::vector<uint64_t> inputs;
    for (const agent::SessionRecord& record : journal_recorder_lines(journal)) {
        const auto signature = agent::session_record_signature(record);
        if (!signature)
            continue;
        ASSERT_TRUE(*signature);
        EXPECT_EQ((*signature)->subject, agent::SignatureSubject::Fold);
        inputs.push_back((*signature)->input);
    }
    EXPECT_EQ(inputs, (std::vector<uint64_t>{7, 9}));
    EXPECT_EQ(session.anchored_records[0].anchor, 1u);
}

TEST(JournalRecorderSink, TheCompositeRetriesAndTheTurnsOutcomeAreJournaled)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    agent::LiveSession session(journal, "/w", "m");
    agent::AgentState agent;
    const std::shared_ptr<OneshotSession> recorder = run_journal_recorder(session, agent);
    recorder->set_account_label("\u2756 team");
    EXPECT_EQ(recorder->account_label(), "\u2756 team");
    recorder->set_model("m@custom/a", 0);
    // A failed exchange that is tried again keeps its text; an empty one writes nothing.
    recorder->record_event(agent::TurnEvent::retry("busy now", 1, 3, 1000));
    recorder->record_event(agent::TurnEvent::retry("", 2, 3, 1000));
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    ASSERT_TRUE(agent::session_record_turn_end(session, history, nullptr));

    agent::TurnSignature used;
    used.models.push_back({"m@custom/a", false, false, std::nullopt});
    used.input = 12;
    used.output = 5;
    agent::TurnSignature idle = used;
    idle.input = 0;
    idle.output = 0;
    ASSERT_TRUE(journal_record_turn_outcome(session, std::string("the provider answered 400"), idle));
    ASSERT_TRUE(journal_record_turn_outcome(session, std::nullopt, used));
    ASSERT_TRUE(agent::session_journal_sync_async(session));
    ASSERT_TRUE(agent::session_close_journal(session));

    const std::vector<agent::SessionRecord> records = journal_recorder_lines(journal);
    std::vector<agent::SessionRecordKind> kinds;
    for (const agent::SessionRecord& record : records)
        kinds.push_back(record.kind);
    using K = agent::SessionRecordKind;
    // The turn that used no tokens leaves no signature.
    ASSERT_EQ(kinds, (std::vector<K>{K::Meta, K::Failed, K::Model, K::Message, K::Failed, K::Signed}));
    EXPECT_EQ(records[1].body, agent::SessionRecordBody(agent::FailedRecord{"busy now"}));
    EXPECT_EQ(records[2].body,
              agent::SessionRecordBody(agent::ModelRecord{"m@custom/a", ai::EffortLevel::Off, "\u2756 team"}));
    EXPECT_EQ(records[4].body, agent::SessionRecordBody(agent::FailedRecord{"the provider answered 400"}));
    const auto signature = agent::session_record_signature(records[5]);
    ASSERT_TRUE(signature && *signature);
    EXPECT_EQ((*signature)->input, 12u);

    // Back to no composite: the next model record carries none.
    recorder->set_account_label("");
    EXPECT_EQ(session.live_composite, "");
}

} // namespace
} // namespace quarnel::session
