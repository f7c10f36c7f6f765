// The journal's bookkeeping jobs over a real journal in a temporary directory: each job writes,
// the journal is read back as a resume reads it, and the resumed session holds what was written;
// the same through a running worker's job channel, across a resume.
#include "session/worker/journal_record_jobs.h"
#include "session/worker/session_worker.h"
#include "session/worker/worker_records.h"
#include "session/app_event.h"

#include "agent/agent_session.h"
#include "agent/journal/recorder.h"
#include "agent/journal/signature.h"
#include "agent/journal/state_records.h"
#include "agent/run/run_state.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace journal_record_jobs_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

agent::TodoStep step(uint32_t id, std::string text, agent::TodoState state = agent::TodoState::Todo)
{
    agent::TodoStep each;
    each.id = id;
    each.text = std::move(text);
    each.state = state;
    return each;
}

void todo_set(agent::AgentState& agent, std::vector<agent::TodoStep> steps)
{
    // The list belongs to the services the agent's turn scratch points to, and the record step
    // reads it there, so it is changed in place and under its own lock.
    agent::TodoList& list = *agent::agent_turn_scratch(agent).run.services->todo;
    const std::lock_guard hold(list.lock);
    list.steps = std::move(steps);
}

// A journal that holds one exchange already (bookkeeping goes only into a journal written).
std::filesystem::path started_journal(const test::TempDir& dir)
{
    // The file's stem is the session's name, which the worker's start-up notice repeats in the
    // last test.
    const std::filesystem::path path = dir / "20251203-1859aa.jsonl";
    agent::LiveSession journal(path, "/w", "m1");
    // These two messages are the baseline for the whole file: a loaded history of two means that
    // no job touched the conversation.
    EXPECT_TRUE(agent::session_record_messages(
        journal, {{ai::Role::User, {ai::TextBlock{"work"}}}, {ai::Role::Assistant, {ai::TextBlock{"done"}}}}));
    EXPECT_TRUE(agent::session_close_journal(journal));
    return path;
}

agent::LoadedSession loaded(const std::filesystem::path& path)
{
    Result<agent::LoadedSession> read = agent::session_load_branch(path);
    EXPECT_TRUE(read) << (read ? "" : read.error().message());
    // A failed read gives an empty LoadedSession whose session pointer is null, so callers assert
    // the pointer before using it.
    return read ? std::move(*read) : agent::LoadedSession{};
}

// A goal view that differs between cases only in its status kind, which decides whether the kept
// status ends or stays.
agent::GoalView goal(agent::GoalStatus::Kind kind)
{
    agent::GoalView view;
    view.text = "the parser passes its tests";
    view.status.kind = kind;
    return view;
}

// The status used throughout: phase "working", cycle 2, with the same goal text as goal(). The
// resumed worker must show this phase and number again.
const agent::UltraState WORKING{"working", 2, false, true, false, false, "the parser passes its tests", std::nullopt};

// Each job, written into a resumed journal and read back by the next resume: what the resumed
// session holds, the history it still holds, and what the worker keeps beside it.
TEST(JournalRecordJobs, EachJobIsReadBackByTheNextResume)
{
    // What the worker would keep in memory beside the journal. It is passed to both halves of a
    // case, so that the check can compare it with what was read from disk.
    struct Kept {
        std::optional<agent::UltraState> pending;
        std::optional<ModelLabelsJob> labels;
    };
    agent::TurnSignature signature;
    signature.duration_ms = 1234;
    // Each case has a half that writes through a live journal and a half that sees the journal
    // loaded anew, together with the file's raw text for records that leave no field to look at.
    const struct {
        const char* what;
        std::function<void(agent::AgentState&, agent::LiveSession&, Kept&)> run;
        std::function<void(const agent::LoadedSession&, const Kept&, const std::string&)> check;
    } cases[] = {
        {"a history entry joins the timeline",
         [&](agent::AgentState&, agent::LiveSession& j, Kept&) {
             history_entry_job(j, {agent::session_record_signed(signature)});
         },
         [&](const agent::LoadedSession& s, const Kept&, const std::string&) {
             ASSERT_EQ(s.session->anchored_records.size(), 1u);
             EXPECT_EQ(s.session->anchored_records[0].record.kind, agent::SessionRecordKind::Signed);
             // The anchor is the record's place in the conversation: 2 puts it after the two
             // messages already there.
             EXPECT_EQ(s.session->anchored_records[0].anchor, 2u);
         }},
        {"an entry that would change the conversation is not written",
         [](agent::AgentState&, agent::LiveSession& j, Kept&) {
             // A message record is well formed but would become part of the history when read
             // back, so the entry job must turn it away.
             agent::SessionRecord message = agent::session_record_make(
                 agent::SessionRecordKind::Message, ai::ChatMessage{ai::Role::User, {ai::TextBlock{"forged"}}});
             history_entry_job(j, {message});
         },
         [](const agent::LoadedSession& s, const Kept&, const std::string& text) {
             EXPECT_EQ(s.history.size(), 2u);
             // The raw text is searched as well, since a loader that ignored the record would hide
             // that it had been written.
             EXPECT_EQ(text.find("forged"), std::string::npos) << text;
         }},
        {"a noted firing",
         [](agent::AgentState&, agent::LiveSession& j, Kept&) {
             noted_firing_job(j, {"auto", "the goal runs", "go on with the parser"});
         },
         [](const agent::LoadedSession& s, const Kept&, const std::string& text) {
             EXPECT_EQ(s.history.size(), 2u);
             EXPECT_NE(text.find("\"would\""), std::string::npos) << text;
             EXPECT_NE(text.find("go on with the parser"), std::string::npos) << text;
         }},
        {"the model labels become the model record and are kept",
         [](agent::AgentState&, agent::LiveSession& j, Kept& k) {
             model_labels_job(j, k.labels, {"m2", "work@openai", "high", 7, 9});
         },
         [](const agent::LoadedSession& s, const Kept& k, const std::string&) {
             ASSERT_TRUE(s.session->recorded.model);
             EXPECT_EQ(s.session->recorded.model->model, "m2");
             // The effort travels as the word "high" and comes back as the level, so this covers
             // the word's parsing too.
             EXPECT_EQ(s.session->recorded.model->effort, ai::EffortLevel::High);
             EXPECT_EQ(k.labels, (ModelLabelsJob{"m2", "work@openai", "high", 7, 9}));
         }},
        {"an offer and the pick that answers it",
         [](agent::AgentState&, agent::LiveSession& j, Kept&) {
             offer_job(j, {{"add tests", "fix the lint", "write the notes"}});
             // The first value packs two things: the form in the low byte and the chosen index in
             // the high one. Here 2 << 8 is 512, which reads back as index 2, the third prompt.
             // The second value, 1, comes back as the pick's true flag.
             pick_job(j, uint16_t(uint16_t(agent::PickForm::ChoseOne) | (2u << 8)), 1);
         },
         [](const agent::LoadedSession& s, const Kept&, const std::string&) {
             ASSERT_EQ(s.session->offers.size(), 1u);
             EXPECT_EQ(s.session->offers[0].prompts.size(), 3u);
             EXPECT_EQ(s.session->offers[0].answer, (agent::OfferPick{agent::PickForm::ChoseOne, 2, true}));
         }},
        {"an offer of two prompts and a pick of no form write nothing",
         [](agent::AgentState&, agent::LiveSession& j, Kept&) {
             offer_job(j, {{"a", "b"}});
             // 9 stands for no pick form, so the job must drop it instead of writing a record that
             // cannot be read as an answer.
             pick_job(j, 9, 0);
         },
         [](const agent::LoadedSession& s, const Kept&, const std::string& text) {
             EXPECT_TRUE(s.session->offers.empty());
             EXPECT_EQ(text.find("\"pick\""), std::string::npos) << text;
         }},
        {"the todo record step keeps the list",
         [](agent::AgentState& a, agent::LiveSession& j, Kept& k) {
             todo_set(a, {step(1, "read the parser", agent::TodoState::Done), step(2, "add the tests")});
             // The record step takes the list from the agent, so the list has to be set first.
             todo_record_step(a, &j, k.pending);
         },
         [](const agent::LoadedSession& s, const Kept&, const std::string&) {
             ASSERT_TRUE(s.session->recorded_todo);
             ASSERT_EQ(s.session->recorded_todo->size(), 2u);
             EXPECT_EQ((*s.session->recorded_todo)[1].text, "add the tests");
             EXPECT_EQ((*s.session->recorded_todo)[0].state, agent::TodoState::Done);
         }},
        {"a work cycle's status becomes the status kept, with the list",
         [](agent::AgentState& a, agent::LiveSession& j, Kept& k) {
             todo_set(a, {step(1, "propose the goal")});
             turn_status_job(a, &j, k.pending, {WORKING});
         },
         [](const agent::LoadedSession& s, const Kept& k, const std::string&) {
             EXPECT_EQ(s.session->recorded_ultra, WORKING);
             EXPECT_EQ(k.pending, WORKING);
             ASSERT_TRUE(s.session->recorded_todo);
             EXPECT_EQ(s.session->recorded_todo->size(), 1u);
         }},
        {"a status cleared is kept cleared",
         [](agent::AgentState& a, agent::LiveSession& j, Kept& k) {
             turn_status_job(a, &j, k.pending, {WORKING});
             // The clear writes a record only because a status is pending from the line before;
             // the last case shows the clear without one.
             status_clear_job(a, &j, k.pending);
         },
         [](const agent::LoadedSession& s, const Kept& k, const std::string&) {
             // A cleared status loads as an empty state, not as an absent one. The difference
             // matters to a resume: absent means that none was recorded, empty means that the last
             // one ended.
             EXPECT_EQ(s.session->recorded_ultra, agent::UltraState{});
             EXPECT_EQ(k.pending, std::nullopt);
         }},
        {"a met goal is journaled as met and ends the status",
         [](agent::AgentState& a, agent::LiveSession& j, Kept& k) {
             turn_status_job(a, &j, k.pending, {WORKING});
             // The goal arrives by the same job as the status and is told apart by its payload.
             // Met resets the pending status and journals the empty state after the earlier
             // WORKING record, so the later record counts on loading.
             turn_status_job(a, &j, k.pending, {goal(agent::GoalStatus::Kind::Met)});
         },
         [](const agent::LoadedSession& s, const Kept& k, const std::string&) {
             EXPECT_EQ(s.session->recorded_ultra, agent::UltraState{});
             EXPECT_EQ(k.pending, std::nullopt);
             // A met goal is not handed to the resumed session as one still to be worked on.
             EXPECT_EQ(s.session->recorded_goal, std::nullopt);
         }},
        {"a goal under way leaves the status as it is",
         [](agent::AgentState& a, agent::LiveSession& j, Kept& k) {
             turn_status_job(a, &j, k.pending, {WORKING});
             // The running goal names the same text as WORKING, yet it neither replaces nor ends
             // the status, on disk or in memory.
             turn_status_job(a, &j, k.pending, {goal(agent::GoalStatus::Kind::Running)});
         },
         [](const agent::LoadedSession& s, const Kept& k, const std::string&) {
             EXPECT_EQ(s.session->recorded_ultra, WORKING);
             EXPECT_EQ(k.pending, WORKING);
         }},
        {"clearing a status never kept writes no status record",
         [](agent::AgentState& a, agent::LiveSession& j, Kept& k) { status_clear_job(a, &j, k.pending); },
         [](const agent::LoadedSession& s, const Kept&, const std::string& text) {
             // Nothing was pending, so there is nothing to end; the status is absent, unlike the
             // empty state that a real clear leaves.
             EXPECT_EQ(s.session->recorded_ultra, std::nullopt);
             EXPECT_EQ(text.find("\"ultra\""), std::string::npos) << text;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory and journal for each case, so that a record left by one cannot satisfy
        // the check of another.
        test::TempDir dir;
        const std::filesystem::path path = started_journal(dir);
        agent::AgentState agent;
        Kept kept;
        {
            // The resumed session lives only in this block, and is closed inside it, so that the
            // load below reads a finished file and not one still held open.
            agent::LoadedSession resumed = loaded(path);
            ASSERT_TRUE(resumed.session);
            c.run(agent, *resumed.session, kept);
            ASSERT_TRUE(agent::session_close_journal(*resumed.session));
        }
        const agent::LoadedSession again = loaded(path);
        ASSERT_TRUE(again.session);
        // Holds for the whole table: bookkeeping records may join the timeline but must not add to
        // the messages.
        EXPECT_EQ(again.history.size(), 2u);
        c.check(again, kept, test::read_file(path));
    }
}

// A journal not written yet (a session that has not spoken) takes none of these and is not
// made by them; the pending status is kept all the same.
TEST(JournalRecordJobs, AJournalNotWrittenYetIsLeftAlone)
{
    test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1859ac.jsonl";
    // Making the session object does not create the file; that waits for the first message, which
    // this test never records.
    agent::LiveSession journal(path, "/w", "m1");
    agent::AgentState agent;
    std::optional<agent::UltraState> pending;
    todo_set(agent, {step(1, "x")});
    turn_status_job(agent, &journal, pending, {WORKING});
    offer_job(journal, {{"a", "b", "c"}});
    pick_job(journal, 0x0100, 0);
    noted_firing_job(journal, {"auto", "why", "head"});
    EXPECT_EQ(pending, WORKING);
    // The file's absence covers all the jobs above at once, since a single write by one of them
    // would have made it.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Without a journal the steps only keep the status.
    status_clear_job(agent, nullptr, pending);
    EXPECT_EQ(pending, std::nullopt);
}

// The worker's job channel: the status and the todo list reach a continued session's journal,
// the worker ends; a resumed worker puts the status line back and holds it, and a clear sent to it
// means the next resume shows none.
TEST(JournalRecordJobs, TheStatusRoundTripsThroughTheWorker)
{
    test::TempDir dir;
    const std::filesystem::path path = started_journal(dir);
    // Takes the session by value and moves its history and journal into the start record, so a
    // loaded session can be used for one worker only.
    const auto start_worker = [&](AppEventSender app, agent::LoadedSession session) {
        WorkerStart start{.app = std::move(app)};
        start.agent.model = "m1";
        start.agent.history = std::move(session.history);
        start.journal = std::move(session.session);
        return start;
    };
    // Reads events until one matches and throws away those before it, so calls must ask for events
    // in the order they are sent. It gives up after 200 events, or when none comes within five
    // seconds, and then returns nothing, which the callers assert on.
    const auto drain_until = [](AppEventChannel& channel, const std::function<bool(const AppEvent&)>& found) {
        for (int bound = 0; bound < 200; ++bound) {
            std::optional<AppEvent> event = channel.pop_until(std::chrono::steady_clock::now() + 5s);
            if (!event)
                return std::optional<AppEvent>();
            if (found(*event))
                return event;
        }
        return std::optional<AppEvent>();
    };
    // A stop drops the jobs still queued: a job that answers shows the ones before it ran.
    const auto settle = [&](SessionWorker& worker, AppEventChannel& channel) {
        // The system prompt notice is chosen because it posts a visible answer, while the
        // bookkeeping jobs post none. Jobs run in the order posted, so once the answer is here the
        // earlier ones have been carried out.
        EXPECT_TRUE(worker.post(SessionJob::of(SessionJobKind::SystemPromptNotice)));
        EXPECT_TRUE(drain_until(channel, [](const AppEvent& e) {
            const auto* notice = std::get_if<AppEventNotice>(&e);
            return notice && notice->text.starts_with("system prompt");
        }));
    };
    // Picks out the status line's update. A cycle inside it means a status to show, and no cycle
    // means the line is to be cleared.
    const auto is_cycle = [](const AppEvent& event) {
        const auto* update = std::get_if<AppEventWorkerUpdate>(&event);
        return update && update->kind == WorkerUpdateKind::CycleReport;
    };
    {
        auto [channel, sender] = app_event_channel();
        WorkerStart start = start_worker(sender, loaded(path));
        // Taken before the start record is moved into the worker. The shared pointer keeps the
        // list within the test's reach, and the worker sees the same list.
        const std::shared_ptr<agent::TodoList> todo = agent::agent_turn_scratch(start.agent).run.services->todo;
        {
            // The lock is held only for the change and let go before the worker starts.
            const std::lock_guard hold(todo->lock);
            todo->steps = {step(1, "add the tests")};
        }
        Result<SessionWorker> worker = SessionWorker::start(std::move(start));
        ASSERT_TRUE(worker) << worker.error().message();
        // The journal kept no status: the UI's is cleared at the start.
        std::optional<AppEvent> shown = drain_until(*channel, is_cycle);
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::get<AppEventWorkerUpdate>(*shown).cycle, std::nullopt);
        ASSERT_TRUE(worker->post(SessionJob{SessionJobKind::TurnStatus, TurnStatusJob{WORKING}}));
        // Posted after the status, and both before settle, which shows that they ran before the
        // stop can drop them.
        ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::TodoRecord)));
        settle(*worker, *channel);
        // The stop must succeed before the journal is loaded, as the worker is the one writing it.
        ASSERT_TRUE(worker->stop(5s));
    }
    agent::LoadedSession first = loaded(path);
    ASSERT_TRUE(first.session);
    // Read from disk and not from the worker: this is what the next resume will find.
    EXPECT_EQ(first.session->recorded_ultra, WORKING);
    ASSERT_TRUE(first.session->recorded_todo);
    EXPECT_EQ(first.session->recorded_todo->size(), 1u);
    {
        auto [channel, sender] = app_event_channel();
        Result<SessionWorker> worker = SessionWorker::start(start_worker(sender, std::move(first)));
        ASSERT_TRUE(worker) << worker.error().message();
        std::optional<AppEvent> shown = drain_until(*channel, is_cycle);
        ASSERT_TRUE(shown);
        // A reference into the event held by "shown", so it stays good only while that variable
        // lives in this block.
        const std::optional<CycleReport>& cycle = std::get<AppEventWorkerUpdate>(*shown).cycle;
        ASSERT_TRUE(cycle);
        // The status was not posted to this worker; it can only have come from the journal it was
        // started with.
        EXPECT_EQ(cycle->phase_word, "working");
        EXPECT_EQ(cycle->number, 2u);
        // The clear works on the status the worker took over from the journal, so it writes a
        // record although this worker was sent no status itself.
        ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::StatusClear)));
        settle(*worker, *channel);
        ASSERT_TRUE(worker->stop(5s));
    }
    agent::LoadedSession second = loaded(path);
    ASSERT_TRUE(second.session);
    EXPECT_EQ(second.session->recorded_ultra, agent::UltraState{});
    // Set to a status on purpose, so that the empty value checked below must have been put there
    // by the call.
    std::optional<agent::UltraState> pending = WORKING;
    auto [channel, sender] = app_event_channel();
    // False with the channel open: the UI is there. The call looks at the session's recorded
    // status, finds it empty, and resets the pending one.
    EXPECT_FALSE(resumed_status_post(second.session.get(), pending, sender));
    EXPECT_EQ(pending, std::nullopt) << "a cleared status is no status";
}

// Each bookkeeping kind through the worker's channel reaches its writer with its payload; a
// payload of another shape writes nothing and answers nothing.
TEST(JournalRecordJobs, TheWorkerRoutesEachKindToItsWriter)
{
    test::TempDir dir;
    const std::filesystem::path path = started_journal(dir);
    auto [channel, sender] = app_event_channel();
    {
        // The block ends with the worker stopped, so the load further down reads what all the jobs
        // wrote.
        agent::LoadedSession session = loaded(path);
        WorkerStart start{.app = sender};
        start.agent.model = "m1";
        start.agent.history = std::move(session.history);
        start.journal = std::move(session.session);
        Result<SessionWorker> worker = SessionWorker::start(std::move(start));
        ASSERT_TRUE(worker) << worker.error().message();
        agent::TurnSignature signature;
        signature.duration_ms = 99;
        // Six jobs with the payload their kind expects, then three whose payload does not fit. The
        // offer comes before the mark because the pick answers an offer already in the journal.
        // The mark's value is the form alone with an empty high byte, so it reads back as index 0,
        // and its second value 0 as a false flag.
        const SessionJob jobs[] = {
            {SessionJobKind::HistoryEntry, HistoryEntryJob{agent::session_record_signed(signature)}},
            {SessionJobKind::JournalTexts, NotedFiringJob{"auto", "the goal runs", "go on with the lexer"}},
            {SessionJobKind::ModelLabels, ModelLabelsJob{"m3", "me@openai", "low", 0, 0}},
            {SessionJobKind::JournalTextList, StashJob{"the words put aside", {"notes.md"}}},
            {SessionJobKind::JournalList, TextListJob{{"one", "two", "three"}}},
            {SessionJobKind::JournalMark, JobValues{uint64_t(agent::PickForm::Own), 0}},
            // Shapes the kinds do not carry.
            SessionJob::text(SessionJobKind::HistoryEntry, "no record"),
            SessionJob::of(SessionJobKind::JournalList),
            SessionJob::text(SessionJobKind::TurnStatus, "no status"),
        };
        // A true from post means only that the job was queued. The misshapen jobs are accepted
        // here as well, and are passed over when the worker comes to them.
        for (const SessionJob& job : jobs)
            ASSERT_TRUE(worker->post(job));
        // Posted last, so its answer marks the end of the jobs above, and any notice of theirs
        // would arrive before it.
        ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::SystemPromptNotice)));
        // Only the start-up summary comes before the answer of the last job: the writers say nothing.
        bool answered = false;
        for (int bound = 0; bound < 50 && !answered; ++bound) {
            std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
            ASSERT_TRUE(event) << "the last job answered";
            const auto* notice = std::get_if<AppEventNotice>(&*event);
            // Other kinds of event may arrive as the worker starts, and only notices are held to
            // the rule.
            if (!notice)
                continue;
            answered = notice->text.starts_with("system prompt");
            // A notice must be either the final answer or the start-up summary, so a word from a
            // writer or about a misshapen payload fails here.
            EXPECT_TRUE(answered || notice->text.starts_with("session 20251203-1859aa: 2 messages")) << notice->text;
        }
        ASSERT_TRUE(answered);
        ASSERT_TRUE(worker->stop(5s));
    }
    const agent::LoadedSession again = loaded(path);
    ASSERT_TRUE(again.session);
    EXPECT_EQ(again.history.size(), 2u);
    // Exactly one: the signed entry was written, and the text sent under the same kind added
    // nothing.
    ASSERT_EQ(again.session->anchored_records.size(), 1u);
    ASSERT_TRUE(again.session->recorded.model);
    EXPECT_EQ(again.session->recorded.model->model, "m3");
    EXPECT_EQ(again.session->recorded.model->effort, ai::EffortLevel::Low);
    EXPECT_EQ(again.session->live_stash.text, "the words put aside");
    // One offer, from the list of three texts. The job of the same kind without a payload did not
    // become a second, empty offer.
    ASSERT_EQ(again.session->offers.size(), 1u);
    EXPECT_EQ(again.session->offers[0].answer, (agent::OfferPick{agent::PickForm::Own, 0, false}));
    // The firing has no field in the loaded session that is checked here, so the file's text is
    // searched for its words.
    EXPECT_NE(test::read_file(path).find("go on with the lexer"), std::string::npos);
}

} // namespace journal_record_jobs_test
