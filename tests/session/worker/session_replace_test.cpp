// The worker's jobs that replace the conversation, against real journals in a scratch sessions
// directory: a new session beside the current one, the resume list and the look-up by name or
// prefix, and the transcript tail the UI is handed.
#include "session/app_event.h"
#include "session/worker/session_replace.h"

#include "agent/agent_session.h"
#include "agent/journal/journal_writer.h"
#include "agent/journal/live_session_journal.h"
#include "agent/journal/recorder.h"
#include "agent/run/run_state.h"
#include "agent/journal/state_recorders.h"
#include "agent/request_assembly.h"
#include "session/worker/session_rewind_job.h"
#include "session/worker/transcript_tail.h"
#include "session/worker/worker_records.h"
#include "session/worker/worker_turn.h"
#include "turn/run_install.h"
#include "turn/tool_batch.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace session_replace_test {

using namespace quarnel;
using namespace quarnel::session;

ai::ChatMessage text_message(ai::Role role, std::string text)
{
    return {role, {ai::TextBlock{std::move(text)}}};
}

std::vector<ai::ChatMessage> exchange(size_t pairs, std::string_view word)
{
    std::vector<ai::ChatMessage> history;
    for (size_t i = 0; i < pairs; ++i) {
        history.push_back(text_message(ai::Role::User, std::string(word) + " question " + std::to_string(i)));
        history.push_back(text_message(ai::Role::Assistant, std::string(word) + " answer " + std::to_string(i)));
    }
    return history;
}

// A journal on disk holding the messages, closed (and so listed in the catalog).
void journal_write(const std::filesystem::path& path, const std::vector<ai::ChatMessage>& history)
{
    agent::LiveSession session(path, "/w", "m1");
    ASSERT_TRUE(agent::session_record_messages(session, history));
    ASSERT_TRUE(agent::session_close_journal(session));
}

struct ReplaceFixture : ::testing::Test {
    test::TempDir dir;
    agent::AgentState agent;
    std::vector<std::string> labels;
    std::unique_ptr<agent::LiveSession> journal;

    void SetUp() override
    {
        agent.on_session_label = [this](std::string_view label) { labels.emplace_back(label); };
        journal = std::make_unique<agent::LiveSession>(dir / "20251203-1859aa.jsonl", "/w", "m1");
        agent.history = exchange(1, "current");
        ASSERT_TRUE(agent::session_record_messages(*journal, agent.history));
    }

    std::string notice(const AppEvent& event)
    {
        const auto* notice = std::get_if<AppEventNotice>(&event);
        return notice ? notice->text : "(not a notice)";
    }
};

TEST_F(ReplaceFixture, NewSessionOpensAFreshJournalBeside)
{
    const AppEvent event = session_new(agent, journal);
    const auto* loaded = std::get_if<AppEventSessionLoaded>(&event);
    ASSERT_NE(loaded, nullptr);
    const std::string id = agent::session_id_from_log_path(*journal);
    EXPECT_NE(id, "20251203-1859aa");
    EXPECT_EQ(agent::session_journal_path(*journal).parent_path(), dir.path());
    EXPECT_EQ(loaded->notice, "the conversation has been started afresh: session " + id);
    EXPECT_TRUE(loaded->history.groups.empty());
    EXPECT_TRUE(agent.history.empty());
    const std::string label = "quarnel-" + dir.path().filename().string() + "-" + id;
    EXPECT_EQ(labels, std::vector<std::string>{label});
    EXPECT_EQ(agent.session_label, label);
    // The old journal was closed and kept what it held.
    EXPECT_TRUE(std::filesystem::exists(dir / "20251203-1859aa.jsonl"));
}

TEST_F(ReplaceFixture, NewSessionWithoutJournalStillStartsAfresh)
{
    journal.reset();
    agent.session_label = "old";
    const AppEvent event = session_new(agent, journal);
    const auto* loaded = std::get_if<AppEventSessionLoaded>(&event);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->notice, "the conversation has been started afresh; no session is kept");
    EXPECT_EQ(labels, std::vector<std::string>{""});
    EXPECT_TRUE(agent.session_label.empty());
    EXPECT_TRUE(agent.history.empty());
}

// A new session and a resumed one start with an empty subagent crew record; a refused resume
// leaves it as it was.
TEST_F(ReplaceFixture, NewAndResumedSessionsClearTheSubagentCrew)
{
    journal_write(dir / "20251203-1900ab.jsonl", exchange(1, "first"));
    size_t cleared = 0;
    agent.crew_clear = [&] { ++cleared; };
    ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(session_new(agent, journal)));
    EXPECT_EQ(cleared, 1u);
    EXPECT_EQ(notice(session_resume(agent, journal, "nothing-like-it", 0)).find("there is no session"), 0u);
    EXPECT_EQ(cleared, 1u);
    const AppEvent event = session_resume(agent, journal, "20251203-1900ab", 0);
    ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(event)) << notice(event);
    EXPECT_EQ(cleared, 2u);
}

TEST_F(ReplaceFixture, ResumeRefusalsSayWhy)
{
    journal_write(dir / "20251203-1900ab.jsonl", exchange(1, "first"));
    journal_write(dir / "20251203-1900ac.jsonl", exchange(1, "second"));
    const std::string many = "there is no session `20251203-1900a` for this directory (or the start of the name "
                             "suits several at once); `/resume` \xE2\x80\x94 the list";
    EXPECT_EQ(notice(session_resume(agent, journal, "20251203-1900a", 0)), many);
    EXPECT_EQ(notice(session_resume(agent, journal, "20251203-1859aa", 0)), "this is the current session itself");
    std::unique_ptr<agent::LiveSession> none;
    EXPECT_EQ(notice(session_resume(agent, none, "x", 0)), "no session is kept: there is nothing to resume");
    auto bare = std::make_unique<agent::LiveSession>("bare.jsonl", "/w", "m1");
    EXPECT_EQ(notice(session_resume(agent, bare, "x", 0)), "the session's journal has no directory");
    // Nothing was changed by a refusal.
    EXPECT_EQ(agent.history, exchange(1, "current"));
    EXPECT_EQ(agent::session_id_from_log_path(*journal), "20251203-1859aa");
}

TEST_F(ReplaceFixture, ResumeByUniquePrefixLoadsThatSession)
{
    journal_write(dir / "20251203-1900ab.jsonl", exchange(2, "first"));
    journal_write(dir / "20251203-1900ab-more.jsonl", exchange(1, "other"));
    journal_write(dir / "20251204-0800xy.jsonl", exchange(1, "later"));

    // The full stem wins over a longer stem that starts with it.
    AppEvent event = session_resume(agent, journal, "20251203-1900ab", 0);
    auto* loaded = std::get_if<AppEventSessionLoaded>(&event);
    ASSERT_NE(loaded, nullptr) << notice(event);
    EXPECT_EQ(loaded->notice, "session 20251203-1900ab: 4 messages in the history");
    EXPECT_EQ(agent.history, exchange(2, "first"));
    ASSERT_EQ(loaded->history.groups.size(), 1u);
    EXPECT_EQ(loaded->history.groups[0], exchange(2, "first"));
    EXPECT_EQ(agent::session_id_from_log_path(*journal), "20251203-1900ab");
    EXPECT_EQ(agent.session_label, "quarnel-" + dir.path().filename().string() + "-20251203-1900ab");

    // A prefix that fits one journal alone.
    event = session_resume(agent, journal, "20251204", 0);
    loaded = std::get_if<AppEventSessionLoaded>(&event);
    ASSERT_NE(loaded, nullptr) << notice(event);
    EXPECT_EQ(loaded->notice, "session 20251204-0800xy: 2 messages in the history");
    EXPECT_EQ(agent.history, exchange(1, "later"));
}

// A session that stopped between a tool call and the model's next word owes the model the
// cut-off warning at its next turn; one that ended on an answer owes nothing, and the conversation
// that replaces an owing one (another resume, a new session) no longer owes it.
TEST_F(ReplaceFixture, ResumeOfACutOffSessionOwesTheCutOffWarning)
{
    std::vector<ai::ChatMessage> cut = exchange(1, "cut");
    cut.push_back({ai::Role::Assistant, {ai::ToolUseBlock{"c1", "bash", R"({"command":"true"})", ""}}});
    cut.push_back({ai::Role::User, {ai::ToolResultBlock{"c1", "exit 0", false}}});
    journal_write(dir / "20251203-1900ab.jsonl", cut);
    journal_write(dir / "20251203-1900ac.jsonl", exchange(1, "whole"));
    const auto owed = [this] { return agent::agent_turn_scratch(agent).run.opening.cut_off; };

    struct Step {
        std::optional<std::string> resume; // none: a new session
        bool owed;
    };
    const Step steps[] = {{"20251203-1900ab", true}, {"20251203-1900ac", false}, {"20251203-1900ab", true},
                          {std::nullopt, false}};
    for (const Step& step : steps) {
        const AppEvent event = step.resume ? session_resume(agent, journal, *step.resume, 0) : session_new(agent, journal);
        ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(event)) << notice(event);
        EXPECT_EQ(owed(), step.owed) << step.resume.value_or("a new session");
    }
}

// A resumed session's history is folded at the marks its journal recorded: the old reads leave a
// note in their place, as the session last sent them.
TEST_F(ReplaceFixture, ResumeFoldsTheHistoryAtTheRecordedMarks)
{
    std::vector<ai::ChatMessage> reads = {text_message(ai::Role::User, "read the files")};
    for (const char* id : {"r1", "r2", "r3"}) {
        reads.push_back({ai::Role::Assistant, {ai::ToolUseBlock{id, "read", R"({"path":"f.txt"})", ""}}});
        reads.push_back({ai::Role::User, {ai::ToolResultBlock{id, std::string(4000, 'x'), false}}});
    }
    reads.push_back(text_message(ai::Role::Assistant, "read them all"));
    {
        agent::LiveSession session(dir / "20251203-1900ab.jsonl", "/w", "m1");
        ASSERT_TRUE(agent::session_record_messages(session, reads));
        ASSERT_TRUE(agent::session_set_sealed_edges(session, {3}));
        ASSERT_TRUE(agent::session_record_sealed_change(session));
        ASSERT_TRUE(agent::session_close_journal(session));
    }
    const AppEvent event = session_resume(agent, journal, "20251203-1900ab", 0);
    ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(event)) << notice(event);
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.fold.marks, std::vector<size_t>{3});
    const auto folded = [](const ai::ChatMessage& message) {
        return std::ranges::any_of(message.blocks, [](const ai::ContentBlock& block) {
            const auto* text = std::get_if<ai::TextBlock>(&block);
            return text && text->text.find("Old tool calls folded away") != std::string::npos;
        });
    };
    EXPECT_TRUE(std::ranges::any_of(agent.history, folded)) << "the reads before the mark fold into a note";
    EXPECT_NE(agent.history, reads);
}

// The environment block a resumed session last sent stays while it was active within the hour,
// date line and all; an older session's block is made afresh for the directory and today.
TEST_F(ReplaceFixture, ResumeKeepsTheRecordedEnvironmentBlockOnlyWithinTheHour)
{
    const std::string recorded = "<env>\nWorking directory: /w\nToday's date: 2020-02-02\n</env>";
    const uint64_t before = agent::journal_now_ms();
    {
        agent::LiveSession session(dir / "20251203-1900ab.jsonl", "/w", "m1");
        ASSERT_TRUE(agent::session_record_messages(session, exchange(1, "old")));
        session.live_tail = recorded;
        ASSERT_TRUE(agent::session_record_tail(session));
        ASSERT_TRUE(agent::session_close_journal(session));
    }
    const uint64_t after = agent::journal_now_ms();
    turn::tool_batch_install(agent, turn::run_tool_context(dir.path(), 0, 0), nullptr, {});
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    std::vector<std::pair<std::filesystem::path, int64_t>> built;
    assembly.env_builder = [&](const std::filesystem::path& where, int64_t seconds) {
        built.emplace_back(where, seconds);
        return std::string("<env>\nToday's date: fresh\n</env>");
    };
    constexpr uint64_t MINUTE = 60'000;
    struct Case {
        const char* name;
        uint64_t now;
        std::string block;
    };
    const Case cases[] = {
        {"active 59 minutes ago", after + 59 * MINUTE, recorded},
        {"active 61 minutes ago", before + 61 * MINUTE, "<env>\nToday's date: fresh\n</env>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        assembly.env_block = "<env>\nToday's date: left over\n</env>";
        built.clear();
        const AppEvent event = session_resume(agent, journal, "20251203-1900ab", c.now);
        ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(event)) << notice(event);
        EXPECT_EQ(assembly.env_block, c.block);
        if (c.block != recorded) {
            ASSERT_EQ(built.size(), 1u);
            EXPECT_EQ(built[0].first, dir.path());
            EXPECT_EQ(built[0].second, int64_t(c.now / 1000));
        }
        // Back to the first session, for the next case to resume the other one again.
        ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(session_resume(agent, journal, "20251203-1859aa", c.now)));
    }
}

// A resumed session that was compacted opens with its summary: `/rewind` offers the person's own
// messages after it, not the summary; the history of a session that was not, or of a new one,
// starts with the person's words again.
TEST_F(ReplaceFixture, ResumeOfACompactedSessionKeepsItsSummaryOutOfTheRewindList)
{
    {
        agent::LiveSession session(dir / "20251203-1900ab.jsonl", "/w", "m1");
        ASSERT_TRUE(agent::session_record_messages(session, exchange(1, "old")));
        const std::shared_ptr<agent::SessionJournal> view = agent::live_session_journal(session);
        ASSERT_TRUE(view->require_history_loaded());
        ASSERT_TRUE(view->sync());
        agent::CompactionRecord record;
        record.summary = "we talked";
        record.messages = {text_message(ai::Role::Assistant, "kept")};
        ASSERT_TRUE(view->write_compaction(record));
        std::vector<ai::ChatMessage> history = {text_message(ai::Role::User, "we talked"),
                                                text_message(ai::Role::Assistant, "kept")};
        for (ai::ChatMessage& message : exchange(1, "later"))
            history.push_back(std::move(message));
        ASSERT_TRUE(agent::session_record_messages(session, history));
        ASSERT_TRUE(agent::session_close_journal(session));
    }
    journal_write(dir / "20251203-1900ac.jsonl", exchange(1, "plain"));
    const auto listed = [this] {
        std::vector<std::string> texts;
        const AppEvent event = session_rewind_job(agent, nullptr, 0, 0);
        for (const RewindPoint& point : std::get<AppEventRewindPoints>(event).points)
            texts.push_back(point.text);
        return texts;
    };
    struct Step {
        std::optional<std::string> resume; // none: a new session
        std::vector<std::string> points;
    };
    const Step steps[] = {{"20251203-1900ab", {"later question 0"}},
                          {"20251203-1900ac", {"plain question 0"}},
                          {"20251203-1900ab", {"later question 0"}},
                          {std::nullopt, {}}};
    for (const Step& step : steps) {
        const AppEvent event = step.resume ? session_resume(agent, journal, *step.resume, 0) : session_new(agent, journal);
        ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(event)) << notice(event);
        EXPECT_EQ(listed(), step.points) << step.resume.value_or("a new session");
    }
    // The new conversation's first message is the person's.
    agent.history = exchange(1, "fresh");
    EXPECT_EQ(listed(), std::vector<std::string>{"fresh question 0"});
}

// A turn's end in the terminal UI writes what a resumed session must find again: the environment
// block the turn sent and the folds of its history; a conversation put in the journal's place gets
// them too, written afresh.
TEST_F(ReplaceFixture, ATurnsEndRecordsTheEnvironmentBlockAndTheFolds)
{
    auto [channel, sender] = app_event_channel();
    WorkerTurnServices services(agent, sender);
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    assembly.env_block = "<env>\nWorking directory: /w\n</env>";
    assembly.fold.marks = {1};
    const auto turn_end = [&] {
        services.live = journal.get();
        const std::shared_ptr<agent::SessionJournal> view = agent::live_session_journal(*journal);
        return services.journal_turn_end(*view);
    };
    ASSERT_TRUE(turn_end());
    const std::filesystem::path first = agent::session_journal_path(*journal);

    ASSERT_TRUE(std::holds_alternative<AppEventSessionLoaded>(session_new(agent, journal)));
    services.journal_state_restart();
    agent.history = exchange(1, "next");
    assembly.env_block = "<env>\nWorking directory: /w\n</env>";
    assembly.fold.marks = {1};
    ASSERT_TRUE(turn_end());
    const std::filesystem::path second = agent::session_journal_path(*journal);
    ASSERT_TRUE(agent::session_close_journal(*journal));
    services.live = nullptr;
    journal.reset();

    for (const std::filesystem::path& path : {first, second}) {
        SCOPED_TRACE(path.string());
        Result<agent::LoadedSession> loaded = agent::session_load_branch(path);
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->session->recorded_tail, "<env>\nWorking directory: /w\n</env>");
        EXPECT_EQ(loaded->session->recorded_sealed, std::vector<uint64_t>{1});
    }
}

TEST_F(ReplaceFixture, ResumeWithoutNameListsTheOtherSessions)
{
    EXPECT_EQ(notice(session_resume(agent, journal, std::nullopt, 0)),
              "there are no other sessions in this directory yet");
    journal_write(dir / "20251203-1900ab.jsonl", exchange(1, "first"));
    ASSERT_TRUE(agent::session_close_journal(*journal));
    const AppEvent event = session_resume(agent, journal, std::nullopt, agent::journal_now_ms());
    const auto* list = std::get_if<AppEventResumeListLoaded>(&event);
    ASSERT_NE(list, nullptr) << notice(event);
    ASSERT_EQ(list->sessions.size(), 1u);
    EXPECT_EQ(list->sessions[0].name, "20251203-1900ab");
    // How the session picker shows it: its head (the requests and the title, not the id) and
    // age, the person's first words and the reply's, and its group (the journal was written today).
    ASSERT_EQ(list->details.size(), 1u);
    const ResumeListDetail& detail = list->details[0];
    EXPECT_EQ(detail.head, "1 request \xC2\xB7 first question 0");
    EXPECT_EQ(list->sessions[0].text, detail.age + "  " + detail.head);
    EXPECT_NE(detail.asked.find("first question 0"), std::string::npos) << detail.asked;
    EXPECT_NE(detail.answered.find("first answer 0"), std::string::npos) << detail.answered;
    EXPECT_EQ(detail.group, 2);
}

TEST_F(ReplaceFixture, LongHistoryReportsItsTail)
{
    journal_write(dir / "20251203-1900ab.jsonl", exchange(100, "long"));
    const AppEvent event = session_resume(agent, journal, "20251203-1900ab", 0);
    const auto* loaded = std::get_if<AppEventSessionLoaded>(&event);
    ASSERT_NE(loaded, nullptr) << notice(event);
    EXPECT_EQ(loaded->notice, "session 20251203-1900ab: 200 messages in the history, the last 128 shown");
    ASSERT_EQ(loaded->history.groups.size(), 1u);
    EXPECT_EQ(loaded->history.groups[0].size(), 128u);
    EXPECT_EQ(agent.history.size(), 200u);
}

// A resumed session hands the UI the commits and the proof checker's results its journal kept,
// each at the place among the shown messages where it was made.
TEST_F(ReplaceFixture, ResumeHandsBackTheCommitsAndProofResultsWhereTheyWereMade)
{
    const std::filesystem::path path = dir / "20251203-1900ab.jsonl";
    {
        agent::LiveSession session(path, "/w", "m1");
        agent::AgentState writer;
        std::vector<ai::ChatMessage> history = exchange(1, "first");
        ASSERT_TRUE(agent::session_record_messages(session, history));
        agent::LeanCheckRecord lean;
        lean.source = "answer (1 block(s))";
        lean.summary = "\xE2\x9C\x97 lean4: FAILED (ok=0, sorry=1, axiom=0, fail=0)";
        lean.sorry = 1;
        ASSERT_TRUE(agent::session_append_and_sync(session, lean));
        ASSERT_EQ(commit_record_job(writer, &session, "", {"0123456789abcdef", "fix it", {"a.txt"}}), std::nullopt);
        for (ai::ChatMessage& message : exchange(1, "second"))
            history.push_back(std::move(message));
        ASSERT_TRUE(agent::session_record_messages(session, history));
        ASSERT_TRUE(agent::session_close_journal(session));
    }
    const AppEvent event = session_resume(agent, journal, "20251203-1900ab", 0);
    const auto* loaded = std::get_if<AppEventSessionLoaded>(&event);
    ASSERT_NE(loaded, nullptr) << notice(event);
    ASSERT_EQ(loaded->history.commits.size(), 1u);
    EXPECT_EQ(loaded->history.commits[0].position, 2u);
    EXPECT_EQ(loaded->history.commits[0].commit, (agent::JournalCommit{"0123456789abcdef", "fix it", {"a.txt"}}));
    ASSERT_EQ(loaded->history.lean_results.size(), 1u);
    EXPECT_EQ(loaded->history.lean_results[0].position, 2u);
    EXPECT_EQ(loaded->history.lean_results[0].record.sorry, 1u);
    EXPECT_EQ(loaded->history.lean_results[0].record.source, "answer (1 block(s))");
}

TEST(TranscriptTail, StartsWhereTheUiShouldBegin)
{
    EXPECT_EQ(history_tail_start(exchange(5, "short")), 0u);
    EXPECT_EQ(history_tail_start({}), 0u);

    // 201 messages: 128 kept, the first of them an answer, so the tail starts one later.
    std::vector<ai::ChatMessage> many = exchange(100, "short");
    many.push_back(text_message(ai::Role::User, "one more"));
    EXPECT_EQ(history_tail_start(many), 201u - 128u + 1u);

    // A tool result is no place to start.
    std::vector<ai::ChatMessage> tools = exchange(100, "short");
    tools[200 - 128] = {ai::Role::User, {ai::ToolResultBlock{"id", "out"}}};
    EXPECT_EQ(history_tail_start(tools), 200u - 128u + 2u);

    // One huge newest message is the tail on its own.
    std::vector<ai::ChatMessage> huge = exchange(3, "short");
    huge.push_back(text_message(ai::Role::Assistant, std::string(300 * 1024, 'x')));
    EXPECT_EQ(history_tail_start(huge), 6u);
}

} // namespace session_replace_test
