// The session worker against a scripted connection: jobs in, events out in order; the end joins
// in time; a UI gone at start-up still closes the journal; the job channel and the bounded queue
// never make the UI wait; the status record shows a turn running and the session's entry; a
// limits switch leaves the session on the next pair at its effort.
#include "session/worker/session_worker.h"
#include "session/app_event.h"

#include "agent/agent_session.h"
#include "agent/run/turn_services.h"
#include "session/side_btw.h"
#include "session/worker/job_queue.h"
#include "session/run/setup/mcp_extension_host.h"
#include "mcp/config/server_list.h"
#include "state/peers/pane_status.h"
#include "accounts/usage/limit_registry.h"
#include "tests/accounts/usage/limit_registry_reset.h"
#include "turn/run/limits_switch.h"
#include "turn/run/worker_shared.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include "session/side_btw.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

// Builds one whole model reply as a server-sent event stream: a blank line ends an event, and the
// reply runs from message_start through a single text delta to message_stop. The text is pasted
// unescaped into a JSON string, so a caller must pass it already JSON-escaped: a line break has to
// arrive as a backslash and an n, and a bare quote would end the string early.
std::string scripted_answer(const std::string& text)
{
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":\"m1\","
           "\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
           "{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\"" +
           text +
           "\"}}\n\n"
           "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":3}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// Both calls succeed without touching their arguments, so a scripted turn gets no opening notes
// from here and the requests a test inspects are easier to predict.
class NoNotesServices final : public agent::TurnServices {
public:
    Result<void> opening_notes(agent::AgentState&, std::string_view, ai::ChatMessage&) override { return {}; }
    Result<void> limit_windows_clear(std::string_view, std::string_view) override { return {}; }
};

// Builds the smallest start the tests share: model "m1" on account "p/a", answers replayed from
// memory, and no journal, working directory or side slot. A test adds what it needs to the
// returned value before moving it into SessionWorker::start, because after that the worker owns
// it.
WorkerStart scripted_start(AppEventSender app, std::vector<std::string> answers)
{
    WorkerStart start{.app = std::move(app)};
    start.agent.model = "m1";
    start.agent.account_text = "p/a";
    start.agent.model_record.name = "m1";
    start.agent.model_record.steps = 10;
    start.agent.model_record.default_output_limit = 8192;
    // The services sit in the agent's turn scratch, so a test can put its own object in the same
    // place before the start; the status record test does this to watch a turn from inside.
    agent::agent_turn_scratch(start.agent).run.turn_services = std::make_shared<NoNotesServices>();
    // The replay state is held by a shared pointer. A test that wants to read the requests sent
    // copies that pointer out of the connection first, and the copy stays good after the start has
    // been moved away.
    agent::RecordedAnswers recorded;
    recorded.state->streams = std::move(answers);
    start.connection.connection = agent::ProviderConnection{std::move(recorded)};
    return start;
}

// Sets the message alone; the other fields of the request keep their defaults.
turn::TurnRequest prompt(std::string text)
{
    turn::TurnRequest request;
    request.message = std::move(text);
    return request;
}

// The next event, waiting at most five seconds.
std::optional<AppEvent> next_event(AppEventChannel& channel)
{
    // The deadline is reckoned afresh for each call, so a loop over this function can last longer
    // than five seconds in total as long as events keep coming. An empty result is how such a loop
    // learns to give up.
    return channel.pop_until(std::chrono::steady_clock::now() + 5s);
}

// Events until one of `kind` (included); the kinds seen, in order.
std::vector<AppEventKind> events_until(AppEventChannel& channel, AppEventKind kind, std::vector<AppEvent>* kept = nullptr)
{
    // The wait ends in one of two ways: the kind asked for arrives, or next_event comes back
    // empty. In the second case the list lacks that kind at its end and may hold nothing, which is
    // why tests look at the last entry and not just at the length.
    std::vector<AppEventKind> kinds;
    while (std::optional<AppEvent> event = next_event(channel)) {
        kinds.push_back(app_event_kind(*event));
        // Events are appended in step with the kinds, so with a list that starts empty kept[i] is
        // the event behind kinds[i]. The role test relies on this when it reads seen[0] as the
        // notice and seen[1] as the role.
        if (kept)
            kept->push_back(*event);
        // Stopping here leaves later events in the channel, where the next read finds them. Tests
        // use this to check what follows a turn's end.
        if (kinds.back() == kind)
            break;
    }
    return kinds;
}

// Three jobs are posted before any event is read, so the order seen at the channel is the worker's
// own order and not an effect of the test waiting between posts.
TEST(SessionWorker, JobsGoInAndTheirEventsComeOutInOrder)
{
    auto [channel, sender] = app_event_channel();
    Result<SessionWorker> worker = SessionWorker::start(scripted_start(sender, {scripted_answer("Hello there.")}));
    ASSERT_TRUE(worker) << worker.error().message();

    ASSERT_TRUE(worker->post(SessionJob::text(SessionJobKind::AgentNote, "remember the tests")));
    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("say hello"))));
    ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::RsiStatus)));

    std::vector<AppEvent> seen;
    const std::vector<AppEventKind> kinds = events_until(*channel, AppEventKind::TurnFinished, &seen);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), AppEventKind::TurnFinished);
    // The text is joined from the stream updates, so the check does not depend on how many pieces
    // the answer is cut into; updates of other kinds are passed over.
    std::string streamed;
    for (const AppEvent& event : seen)
        if (const auto* stream = std::get_if<AppEventTurnStream>(&event))
            if (stream->update.kind == TURN_STREAM_TEXT)
                streamed += stream->update.text;
    EXPECT_EQ(streamed, "Hello there.");
    const auto& finished = std::get<AppEventTurnFinished>(seen.back());
    // These are the values scripted_start gave the agent, so the finished event names the pair the
    // turn ran on.
    EXPECT_EQ(finished.turn.model, "m1");
    EXPECT_EQ(finished.turn.account, "p/a");

    // A job that carries nothing its operation needs answers so, after the turn.
    std::optional<AppEvent> notice = next_event(*channel);
    ASSERT_TRUE(notice);
    ASSERT_EQ(app_event_kind(*notice), AppEventKind::Notice);
    EXPECT_EQ(std::get<AppEventNotice>(*notice).text, "the RSI status job carried no question");

    // The start had no journal, so the result has no session id or path to report and no closing
    // notice. The test of a UI gone at start-up shows the opposite case, with a journal.
    std::optional<WorkerResult> result = worker->stop(5s);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->session_id);
    EXPECT_FALSE(result->journal_path);
    EXPECT_FALSE(result->closing_notice);
}

TEST(SessionWorker, JournalJobsWithoutAJournalAreSkippedQuietly)
{
    auto [channel, sender] = app_event_channel();
    Result<SessionWorker> worker = SessionWorker::start(scripted_start(sender, {}));
    ASSERT_TRUE(worker);
    // None of these five kinds may post an event when there is no journal. The absence cannot be
    // waited for directly, so the job after the loop serves as a marker.
    for (const SessionJobKind kind : {SessionJobKind::TodoRecord, SessionJobKind::PromptRecord,
                                      SessionJobKind::StatusClear, SessionJobKind::GoalStateStore,
                                      SessionJobKind::JournalTextList})
        worker->post(SessionJob::of(kind));
    // Jobs are answered in the order posted. If one of the five before it had said something, that
    // event would come first and the check on the first event would fail.
    worker->post(SessionJob::of(SessionJobKind::SystemPromptNotice));
    std::optional<AppEvent> first = next_event(*channel);
    ASSERT_TRUE(first);
    ASSERT_EQ(app_event_kind(*first), AppEventKind::Notice);
    EXPECT_TRUE(std::get<AppEventNotice>(*first).text.starts_with("system prompt")) << std::get<AppEventNotice>(*first).text;
    EXPECT_TRUE(worker->stop(5s));
}

TEST(SessionWorker, TheNoteReachesTheModelWithTheNextRequest)
{
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {scripted_answer("Noted.")});
    // Taken before the start is moved into the worker; the shared state is the test's way to see
    // which requests went out.
    auto recorded = std::get<agent::RecordedAnswers>(start.connection.connection->kind).state;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    worker->post(SessionJob::text(SessionJobKind::AgentNote, "the build is red"));
    worker->post(SessionJob::turn(prompt("go on")));
    EXPECT_EQ(events_until(*channel, AppEventKind::TurnFinished).back(), AppEventKind::TurnFinished);
    // The stop joins the worker's thread, so the list of requests is no longer being written when
    // the next lines read it.
    ASSERT_TRUE(worker->stop(5s));
    // One request for two jobs: the note does not cause a request of its own but travels in the
    // same one as the prompt, which the two searches below confirm.
    ASSERT_EQ(recorded->received.size(), 1u);
    EXPECT_NE(recorded->received[0].find("the build is red"), std::string::npos);
    EXPECT_NE(recorded->received[0].find("go on"), std::string::npos);
}

TEST(SessionWorker, AStopJoinsTheThreadWithinItsLimitAndLaterPostsFail)
{
    auto [channel, sender] = app_event_channel();
    Result<SessionWorker> worker = SessionWorker::start(scripted_start(sender, {}));
    ASSERT_TRUE(worker);
    // A second sender is taken and let go at once. A sender still connected keeps the worker's job
    // channel open, so a test that holds one must disconnect it before it can expect the stop to
    // join.
    JobSender other = worker->sender();
    other.disconnect();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(worker->stop(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(worker->running());
    // After the stop a post reports failure through its return value, so a caller can tell that
    // the job will not run.
    EXPECT_FALSE(worker->post(SessionJob::of(SessionJobKind::Wake)));
}

TEST(SessionWorker, AUiGoneAtStartUpStillClosesTheJournal)
{
    quarnel::test::TempDir dir;
    auto [channel, sender] = app_event_channel();
    // Closed before the worker exists, so there is no moment at which it could deliver an event.
    // The exit steps must run all the same.
    channel->close();
    WorkerStart start = scripted_start(sender, {});
    start.agent.history = {{ai::Role::User, {ai::TextBlock{"earlier"}}}};
    start.journal = std::make_unique<agent::LiveSession>(dir / "s1.jsonl", dir.path().string(), "m1");
    bool ended = false;
    // The hook writes to a local of this test through a reference. The flag is read after the stop
    // has returned a result, when the worker's thread has been joined.
    start.end_hook = [&ended] { ended = true; };
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    std::optional<WorkerResult> result = worker->stop(5s);
    ASSERT_TRUE(result);
    // The exit steps ran: the end hook, and the journal closed with its id and path reported.
    EXPECT_TRUE(ended);
    // The path comes back as the journal's full file name in the temporary directory, not just the
    // session's name.
    EXPECT_EQ(result->journal_path, std::optional<std::string>((dir / "s1.jsonl").string()));
    EXPECT_TRUE(result->session_id);
    EXPECT_FALSE(result->closing_notice);
}

TEST(SessionWorker, AUiGoneDuringATurnEndsTheWorkerWithoutTheQueuedJobs)
{
    auto [channel, sender] = app_event_channel();
    // Two answers are ready, so a second request missing from the record cannot be put down to the
    // script having run out.
    WorkerStart start = scripted_start(sender, {scripted_answer("one"), scripted_answer("two")});
    auto recorded = std::get<agent::RecordedAnswers>(start.connection.connection->kind).state;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    // The channel closes after the start but before the first post, so the worker finds out that
    // nobody listens while it works on a job and not while it starts.
    channel->close();
    worker->post(SessionJob::turn(prompt("first")));
    worker->post(SessionJob::turn(prompt("second")));
    std::optional<WorkerResult> result = worker->stop(5s);
    ASSERT_TRUE(result);
    // The first turn stopped at its first post; the second never went out.
    ASSERT_LE(recorded->received.size(), 1u);
    // The first turn may have been cut off before or after its request was recorded, so both none
    // and one are accepted. What matters is that the second prompt's text is in no request.
    for (const std::string& request : recorded->received)
        EXPECT_EQ(request.find("second"), std::string::npos);
}

TEST(SessionWorker, AStopEndsTheRunningCommandAndDropsTheQueuedJobs)
{
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {scripted_answer("never")});
    start.shell.working_dir = std::filesystem::current_path();
    auto recorded = std::get<agent::RecordedAnswers>(start.connection.connection->kind).state;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    // Thirty seconds is far beyond the five the stop is given. A stop that waited for the command
    // to finish by itself would miss its limit, so a timely one shows that the command was ended.
    worker->post(SessionJob::text(SessionJobKind::PersonShellCommand, "sleep 30"));
    worker->post(SessionJob::turn(prompt("after the command")));
    // Gives the worker time to take the first job and start the command. Without the pause the
    // stop could come while both jobs were still queued, and the test would not reach the running
    // command.
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(worker->stop(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // An answer was scripted for the queued turn, so an empty record means the turn was dropped
    // and never asked the model.
    EXPECT_TRUE(recorded->received.empty());
}

TEST(JobChannel, ASendAfterTheReceiverClosedHandsTheJobBack)
{
    auto [sender, receiver] = job_channel();
    // A send returns nothing when the channel took the job and returns the job itself when it
    // could not, so a false result here means success.
    EXPECT_FALSE(sender.send(SessionJob::of(SessionJobKind::Wake)));
    ASSERT_TRUE(receiver.receive());
    receiver.close();
    // The refused job comes back whole, payload included, so the caller can still use it or say
    // what was lost.
    std::optional<SessionJob> back = sender.send(SessionJob::text(SessionJobKind::AgentNote, "kept"));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<std::string>(back->payload), "kept");
}

TEST(JobChannel, TheReceiveEndsOnceEverySenderIsGone)
{
    auto [sender, receiver] = job_channel();
    // Copies count as senders of their own. Disconnecting the first leaves the channel open, and
    // the copy can still send.
    JobSender copy = sender;
    sender.disconnect();
    copy.send(SessionJob::of(SessionJobKind::Wake));
    // The last sender is moved into the thread so that no connected one stays behind in the test
    // body, where it would keep the channel open. The 20 ms delay makes it likely that the second
    // receive is already waiting when the sender goes, so the test covers waking a waiting
    // receiver too.
    std::thread later([copy = std::move(copy)]() mutable {
        std::this_thread::sleep_for(20ms);
        copy.disconnect();
    });
    // This takes the job that was queued; the next receive finds nothing queued and returns empty
    // once the thread has disconnected its sender.
    EXPECT_TRUE(receiver.receive());
    EXPECT_FALSE(receiver.receive());
    later.join();
}

// Pins the numbers of several kinds, so a kind inserted or moved without an explicit number fails
// here instead of silently shifting the ones after it.
TEST(SessionJobKinds, NumbersAreFixedAndFortySevenIsNone)
{
    EXPECT_EQ(static_cast<int>(SessionJobKind::Turn), 7);
    EXPECT_EQ(static_cast<int>(SessionJobKind::PersonShellCommand), 50);
    EXPECT_EQ(static_cast<int>(SessionJobKind::GoalStateStore), 64);
    EXPECT_EQ(static_cast<int>(SessionJobKind::JournalTextList), 22);
    EXPECT_EQ(static_cast<int>(SessionJobKind::PairStateStore), 65);
    EXPECT_EQ(static_cast<int>(SessionJobKind::LinearRequest), 66);
    EXPECT_EQ(static_cast<int>(SessionJobKind::RoleList), 68);
    EXPECT_EQ(session_job_kind_name(SessionJobKind::Wake), "Wake");
    EXPECT_EQ(session_job_kind_name(SessionJobKind::PairStateStore), "PairStateStore");
}

TEST(JobQueue, AFullQueueNeverMakesTheUiPosterWait)
{
    // Room for one job, so the first post fills the queue and the second meets a full one.
    auto queue = std::make_shared<JobQueue<int>>(1);
    EXPECT_EQ(worker_post_job(queue, false, 1), WorkerPost::Queued);
    const auto started = std::chrono::steady_clock::now();
    // With false as the second argument a full queue answers Busy at once. The one-second bound
    // around the call would catch a post that waited for room, since nothing takes jobs out of
    // this queue.
    EXPECT_EQ(worker_post_job(queue, false, 2), WorkerPost::Busy);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The refused job 2 was not stored: the size is still that of job 1 alone.
    EXPECT_EQ(queue->size(), 1u);
    // The same full queue answers Dropped when the second argument is true, so the flag alone
    // decides between Busy and Dropped here.
    EXPECT_EQ(worker_post_job(queue, true, 3), WorkerPost::Dropped);
    // A missing queue counts as Dropped and is not an error. The type is spelled out because a
    // bare nullptr gives the compiler no queue type to deduce it from.
    EXPECT_EQ(worker_post_job<int>(nullptr, false, 4), WorkerPost::Dropped);
    queue->close();
    // Nothing has taken job 1 out, yet the answer is Dropped and not Busy: a closed queue is
    // reported as closed, so a caller does not try again in vain.
    EXPECT_EQ(worker_post_job(queue, false, 5), WorkerPost::Dropped);
}

} // namespace

namespace {

using namespace quarnel::session;

} // namespace

namespace {

// A side question travels the whole way: the side thread asks through the job slot, the worker
// hands over the conversation it holds, and the step answers over it.
TEST(SessionWorker, SideQuestionGetsTheWorkersConversation)
{
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    // The second message holds both text and a tool call. The text expected further down is
    // "Assistant: done", so the tool call has to be left out of the conversation handed over.
    start.agent.history = {{ai::Role::User, {ai::TextBlock{"fix the parser"}}},
                           {ai::Role::Assistant, {ai::TextBlock{"done"}, ai::ToolUseBlock{"1", "ls", "{}", ""}}}};
    // The worker and the side thread share this slot: a job asks the worker for a snapshot, the
    // worker leaves it here, and the side thread picks it up.
    auto slot = std::make_shared<SideSnapshotSlot>();
    start.side_slot = slot;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    auto jobs = std::make_shared<SideJobSlot>();
    jobs->sender = worker->sender();

    auto queue = std::make_shared<SideQuestionQueue>();
    // The side thread never touches the worker directly. It asks through this closure, which
    // shares ownership of the job slot, so the slot outlives the test's own handle if the thread
    // still needs it.
    SideThreadState side{sender, queue, slot, [jobs] { return snapshot_request_post(*jobs); }, {}, {}, std::nullopt,
                         std::nullopt, nullptr, 10s};
    // The step is replaced by one that returns the conversation it was given. No model is asked,
    // and the answer event shows exactly what the snapshot carried.
    side.step = [](const SideQuestionRequest&, const SidePrepared&, const SideSnapshot& snapshot, const auto&, const auto&, SideProgress&) -> SideStepResult {
        SideStepAnswer answer;
        answer.text = snapshot.conversation;
        return answer;
    };
    ASSERT_TRUE(btw_thread_start(std::move(side)));
    // The 3 is the question's request number. The step above does not set it in its answer, yet
    // the event carries 3, so the side thread is what ties an answer to its question.
    ASSERT_TRUE(queue->send({"what was asked?", 3}));
    std::optional<AppEvent> event = next_event(*channel);
    ASSERT_TRUE(event);
    const auto& answer = std::get<AppEventSideAnswer>(*event);
    EXPECT_EQ(answer.answer.text, "Human: fix the parser\n\nAssistant: done");
    EXPECT_EQ(answer.answer.request, 3u);
    queue->close();

    // The slot lets go of its sender before the worker stops (a sender keeps the worker alive);
    // then it has nobody to ask.
    {
        // The sender is cleared under the slot's lock because the side thread may use the slot at
        // the same time. The inner block releases the lock before the next call works on the same
        // slot.
        const std::lock_guard hold(jobs->lock);
        jobs->sender.reset();
    }
    // With the sender gone the request reports false instead of failing, which is how the asking
    // side learns that no snapshot will come.
    EXPECT_FALSE(snapshot_request_post(*jobs));
    ASSERT_TRUE(worker->stop(5s));
}

// The role job through the worker: the role in effect comes back; without a journal the person
// hears that it stays in this window.
TEST(SessionWorker, RoleJobAnswersWithTheRoleInEffect)
{
    auto [channel, sender] = app_event_channel();
    Result<SessionWorker> worker = SessionWorker::start(scripted_start(sender, {}));
    ASSERT_TRUE(worker);
    // The payload can also hold a plain string, as the text jobs show, so the role is wrapped in
    // an optional to pick the form this job uses.
    ASSERT_TRUE(worker->post({SessionJobKind::Role, std::optional<std::string>("Be brief.")}));
    std::vector<AppEvent> seen;
    const std::vector<AppEventKind> kinds = events_until(*channel, AppEventKind::RoleDraftReady, &seen);
    // The whole list is compared, so an additional event before the role, or the two in the other
    // order, fails the test.
    ASSERT_EQ(kinds, (std::vector<AppEventKind>{AppEventKind::Notice, AppEventKind::RoleDraftReady}));
    EXPECT_EQ(std::get<AppEventNotice>(seen[0]).text, "role kept only in this window: no session is recorded");
    EXPECT_EQ(std::get<AppEventRoleDraftReady>(seen[1]).text, "Be brief.");
    EXPECT_TRUE(worker->stop(5s));
}

// The line the worker answers `/inject` with for a job of that payload.
std::string inject_answer(const std::filesystem::path& project, SessionJob job)
{
    // Runs a fresh worker for one job, so no state passes from one call to the next. It gives back
    // the first notice, or an empty string when the worker did not start or no notice came in
    // time; callers check how the line begins, which catches the empty case.
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    start.shell.working_dir = project;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    // An ASSERT returns without a value and so cannot be used in a function that returns a string;
    // the expectation records the failure and the check below leaves by hand.
    EXPECT_TRUE(worker) << worker.error().message();
    if (!worker)
        return {};
    EXPECT_TRUE(worker->post(std::move(job)));
    std::string line;
    // Events of other kinds are skipped, so a notice need not be the first thing the worker posts.
    while (std::optional<AppEvent> event = next_event(*channel))
        if (const auto* notice = std::get_if<AppEventNotice>(&*event)) {
            line = notice->text;
            break;
        }
    (void)worker->stop(5s);
    return line;
}

// Reads the digits right after the first tilde and stops at the first character that is not one: a
// line that opens with `inject (.): ~950` gives 950. A line without a tilde gives 0.
uint64_t inject_tokens_of(const std::string& line)
{
    const size_t tilde = line.find('~');
    return tilde == std::string::npos ? 0 : std::stoull(line.substr(tilde + 1));
}

} // namespace

namespace {

// With a journal and the presets' catalog, a preset's text is journaled and remembered by its
// slug in the project's role history.
TEST(SessionWorker, RoleJobRemembersAPresetBySlug)
{
    test::TempDir dir;
    test::TempDir data;
    const char* old = std::getenv("XDG_DATA_HOME");
    // The old value is copied into a string because the pointer from getenv may no longer be good
    // once setenv changes the same variable.
    const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
    // The variable belongs to the whole process and is set before the worker starts, so the list
    // of recent slugs lands in the temporary directory and not in the person's own data.
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    start.journal = std::make_unique<agent::LiveSession>(dir / "20251203-1859aa.jsonl", "/w", "m1");
    // One preset with a slug and two texts in different languages. The job sends the second text,
    // so the slug can be found by either wording and not by the first alone.
    start.role_catalog = [] { return RoleCatalog{{{"reviewer", "You review code.", "Ты проверяешь код."}}, {}}; };
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->post({SessionJobKind::Role, std::optional<std::string>("Ты проверяешь код.")}));
    std::vector<AppEvent> seen;
    events_until(*channel, AppEventKind::RoleDraftReady, &seen);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(std::get<AppEventRoleDraftReady>(seen.back()).text, "Ты проверяешь код.");
    // The files are read after the join, when the worker can no longer be writing them.
    EXPECT_TRUE(worker->stop(5s));
    // The role history lies beside the journal, in the session directory, while the recent slugs
    // checked below lie under the data directory; two temporary directories keep the two places
    // apart.
    const std::vector<RoleUse> lines = role_history_parse(test::read_file(dir / "role-history"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, RoleKind::Builtin);
    EXPECT_EQ(lines[0].slug, "reviewer");
    EXPECT_EQ(recent_slugs_parse(test::read_file(data / "quarnel" / "role-recent-slugs")).size(), 1u);
    // The variable is put back for the tests that follow in this process. An unset one is unset
    // again, since an empty value is not the same as none.
    if (kept)
        setenv("XDG_DATA_HOME", kept->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

} // namespace

// A continued session's duties: the UI hears them as the role in effect before anything else,
// and the first request carries them.
TEST(SessionWorker, AContinuedSessionStartsWithItsDuties)
{
    test::TempDir dir;
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {scripted_answer("Reviewed.")});
    const std::shared_ptr<agent::ReplayState> requests =
        std::get<agent::RecordedAnswers>(start.connection.connection->kind).state;
    start.journal = std::make_unique<agent::LiveSession>(dir / "20251203-1859ab.jsonl", "/w", "m1");
    // The duties are set on the journal before the start, as if loaded from an earlier run; no job
    // carries them to the worker.
    start.journal->persona = "Review every diff.";
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    std::optional<AppEvent> first = next_event(*channel);
    ASSERT_TRUE(first);
    // No job has been posted yet, so this event comes from the start itself.
    ASSERT_EQ(app_event_kind(*first), AppEventKind::RoleState);
    EXPECT_EQ(std::get<AppEventRoleState>(*first).text, "Review every diff.");
    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("look at it"))));
    events_until(*channel, AppEventKind::TurnFinished);
    EXPECT_TRUE(worker->stop(5s));
    ASSERT_FALSE(requests->received.empty());
    // The request must hold the heading as well as the duties' text, so the model is told what the
    // text is.
    EXPECT_NE(requests->received[0].find("User-selected session duties"), std::string::npos) << requests->received[0];
    EXPECT_NE(requests->received[0].find("Review every diff."), std::string::npos);
}

// A resumed session's duties reach the UI as the role in effect right after its history, and a
// resumed session without duties clears the role shown; duties that did not change are not told.
TEST(SessionWorker, AResumedSessionTellsTheRoleItsDutiesMake)
{
    test::TempDir dir;
    // Writes a closed session file for the resumes below: one message, and duties where given. The
    // ASSERTs return from this lambda alone, which works because it returns nothing.
    const auto kept = [&](const std::string& name, std::optional<std::string> duties) {
        agent::LiveSession session(dir / (name + ".jsonl"), "/w", "m1");
        ASSERT_TRUE(agent::session_record_messages(session, {{ai::Role::User, {ai::TextBlock{"earlier"}}}}));
        if (duties) {
            ASSERT_TRUE(agent::session_set_persona(session, *duties));
        }
        ASSERT_TRUE(agent::session_close_journal(session));
    };
    kept("20251203-1900ab", "Review every diff.");
    kept("20251203-1900ac", std::nullopt);
    kept("20251203-1900ad", "Review every diff.");
    kept("20251203-1900ae", "Review every diff.");
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    // The current journal lies in the same directory as the four kept sessions, which the resume
    // jobs name by id and not by path.
    start.journal = std::make_unique<agent::LiveSession>(dir / "20251203-1859aa.jsonl", "/w", "m1");
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);

    struct Step {
        const char* session;
        std::optional<std::string> role; // none: no role event follows the history
    };
    // The order matters, since a step is judged against the role left by the one before. The first
    // resume sets the duties; the second has none and clears them with an empty text; the third
    // brings the same words back and must tell them, because they had been cleared; the fourth has
    // the duties already in effect and must stay silent.
    const Step steps[] = {{"20251203-1900ab", "Review every diff."},
                          {"20251203-1900ac", ""},
                          {"20251203-1900ad", "Review every diff."},
                          {"20251203-1900ae", std::nullopt}};
    for (const Step& step : steps) {
        ASSERT_TRUE(worker->post({SessionJobKind::Resume, std::optional<std::string>(step.session)}));
        ASSERT_EQ(events_until(*channel, AppEventKind::SessionLoaded).back(), AppEventKind::SessionLoaded) << step.session;
        // The worker's answer to a later job closes what the resume posted.
        ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::SystemPromptNotice)));
        std::vector<AppEvent> after;
        events_until(*channel, AppEventKind::Notice, &after);
        // Starts empty for every step, so a resume that tells no role is seen as none and does not
        // inherit the last step's value.
        std::optional<std::string> role;
        for (const AppEvent& event : after)
            if (const auto* told = std::get_if<AppEventRoleState>(&event))
                role = told->text;
        // Both sides are optionals, so no role event and a role event with empty text count as
        // different results; the second and fourth steps depend on that.
        EXPECT_EQ(role, step.role) << step.session;
    }
    ASSERT_TRUE(worker->stop(5s));
}

TEST(SessionWorker, InjectTakesTheBudgetTheUiSendsWithThePath)
{
    quarnel::test::TempDir project;
    std::filesystem::create_directories(project.path() / "src");
    // Forty small source files give the worker enough text that a budget of 100 has to leave some
    // of it out.
    for (int i = 0; i < 40; ++i)
        std::ofstream(project.path() / "src" / ("module_" + std::to_string(i) + ".cpp"))
            << "int function_number_" << i << "(int value) { return value + " << i << "; }\n";
    // An empty path shows up as "." in the answer. The value 0 must yield more than the value 100
    // does, so it cannot be treated as the smallest budget.
    const std::string whole = inject_answer(project.path(), SessionJob::value_text(SessionJobKind::Inject, 0, ""));
    const std::string small = inject_answer(project.path(), SessionJob::value_text(SessionJobKind::Inject, 100, ""));
    EXPECT_TRUE(whole.starts_with("inject (.): ~")) << whole;
    EXPECT_TRUE(small.starts_with("inject (.): ~")) << small;
    // The comparison is between two runs over the same project, so it holds whatever the exact
    // counts are and does not break when the estimate changes a little.
    EXPECT_LT(inject_tokens_of(small), inject_tokens_of(whole)) << small << " | " << whole;
    const std::string scoped = inject_answer(project.path(), SessionJob::value_text(SessionJobKind::Inject, 0, "src"));
    EXPECT_TRUE(scoped.starts_with("inject (src): ~")) << scoped;
}

// `/compact`'s job folds the history through the session's model and answers with the fold's
// result; a summary the model does not finish leaves the history as it was and says why.
TEST(SessionWorker, TheCompactJobFoldsTheHistoryAndReportsHowItWent)
{
    // The doubled backslashes put a backslash and an n into the JSON stream, which decode to line
    // breaks; a real line break would split the event's data line. The text has its seven headings
    // and the closing marker, while the third scripted answer has neither and is refused.
    const std::string summary = "## Goal\\nSay hello.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNone\\n## Unresolved Issues\\nNone\\n## "
                                "Next Steps\\nNone\\n<!-- compact:complete -->";
    auto [channel, sender] = app_event_channel();
    // The answers are listed in the order the jobs use them: the turn first, then one for either
    // compaction.
    Result<SessionWorker> worker = SessionWorker::start(scripted_start(
        sender, {scripted_answer("Hello there."), scripted_answer(summary), scripted_answer("no sections here")}));
    ASSERT_TRUE(worker) << worker.error().message();
    // The turn comes first so that the history has something to fold.
    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("say hello"))));
    ASSERT_TRUE(worker->post({SessionJobKind::Compact, std::optional<std::string>("the greeting")}));
    // The payload is an optional without a value: a compaction can be asked for without any text
    // to go with it.
    ASSERT_TRUE(worker->post({SessionJobKind::Compact, std::optional<std::string>()}));

    std::vector<AppEventHistoryFoldResult> results;
    // Reads until both fold results are in, passing over the turn's events and any others. If
    // next_event comes back empty the loop breaks, and the size check below reports the missing
    // result instead of hanging.
    while (results.size() < 2)
        if (std::optional<AppEvent> event = next_event(*channel); !event)
            break;
        else if (auto* result = std::get_if<AppEventHistoryFoldResult>(&*event))
            results.push_back(std::move(*result));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].outcome, FOLD_OUTCOME_FOLDED) << results[0].error;
    // The fold came from a job, so it is marked as asked for.
    EXPECT_EQ(results[0].occasion, FOLD_OCCASION_ASKED);
    EXPECT_GT(results[0].tokens_after, 0u) << "the summary's size";
    EXPECT_EQ(results[1].outcome, FOLD_OUTCOME_FAILED) << "an unfinished summary is refused";
    EXPECT_FALSE(results[1].error.empty());
    ASSERT_TRUE(worker->stop(5s));
}

// The MCP extension's notices (here: mcp.toml changed) reach the person after a job, once.
TEST(SessionWorker, AnExtensionsNoticesFollowAJobOnce)
{
    quarnel::test::TempDir dir;
    const std::filesystem::path toml = dir / "mcp.toml";
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next step uses it.
    std::ofstream(toml) << "[[server]]\nname = fake\ncommand = true\n";
    auto servers = mcp::mcp_config_parse("[[server]]\nname = fake\ncommand = true\n");
    ASSERT_TRUE(servers) << servers.error();
    std::shared_ptr<mcp::McpHub> hub = mcp::mcp_hub_new(toml, *servers, dir.path());
    // The file now names a second server, while the hub was built from the list with one. That
    // difference is what the notice reports, and it exists before the worker starts.
    std::ofstream(toml, std::ios::trunc) << "[[server]]\nname = fake\ncommand = true\n[[server]]\nname = other\ncommand = true\n";

    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    start.extension_host = mcp_extension_host_new(std::make_shared<mcp::McpExtension>(hub));
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker) << worker.error().message();
    // The note job has no notice of its own, so a notice ahead of the RSI answer must be the
    // extension's, posted once this job was done.
    ASSERT_TRUE(worker->post(SessionJob::text(SessionJobKind::AgentNote, "a note")));
    ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::RsiStatus)));

    std::vector<std::string> notices;
    while (notices.size() < 2)
        if (std::optional<AppEvent> event = next_event(*channel); !event)
            break;
        else if (const auto* notice = std::get_if<AppEventNotice>(&*event))
            notices.push_back(notice->text);
    // The exact list fixes the order as well: the extension's notice precedes the answer to the
    // second job, and it does not come twice before it.
    EXPECT_EQ(notices, (std::vector<std::string>{"mcp.toml was read afresh: `other` added",
                                                 "the RSI status job carried no question"}));
    std::optional<WorkerResult> result = worker->stop(5s);
    ASSERT_TRUE(result);
}

namespace presence {

// What the status record showed while the turn ran, copied when the turn's first request is
// made; `stop_turn` stops the turn there, as the person's Esc does.
struct SeenRunning {
    // Stays empty when the turn never reached its opening notes or the agent had no status record,
    // so the test checks it before reading the fields.
    std::optional<state::AgentStatusSnapshot> fields;
    bool busy = false;
};

// Uses the opening notes as a hook into a running turn. It executes on the worker's side while the
// turn is under way, a moment the test could not catch reliably by polling from outside.
class RecordWatchingServices final : public agent::TurnServices {
public:
    RecordWatchingServices(std::shared_ptr<SeenRunning> seen, bool stop_turn) : m_seen(std::move(seen)), m_stop(stop_turn) {}
    Result<void> opening_notes(agent::AgentState& agent, std::string_view, ai::ChatMessage&) override
    {
        if (agent.shared_status) {
            // The record is shared between threads, so the fields and the busy flag are copied
            // under one lock and belong to the same moment.
            const std::lock_guard lock(agent.shared_status->mutex);
            m_seen->fields = agent.shared_status->input.fields;
            m_seen->busy = agent.shared_status->input.busy;
        }
        // The stop is signalled through the agent's flag and the call still returns success, so
        // the turn ends as stopped and not because its notes failed.
        if (m_stop)
            agent.stop->store(true);
        return {};
    }
    Result<void> limit_windows_clear(std::string_view, std::string_view) override { return {}; }

private:
    // Shared with the test, which reads it after the turn's end has come through the channel.
    std::shared_ptr<SeenRunning> m_seen;
    bool m_stop;
};

// Events until the turn job's end, whichever end it had; that end's kind (none: no end came).
std::optional<AppEventKind> turn_end_kind(AppEventChannel& channel)
{
    while (std::optional<AppEvent> event = next_event(channel)) {
        const AppEventKind kind = app_event_kind(*event);
        if (kind == AppEventKind::TurnFinished || kind == AppEventKind::TurnErrored ||
            kind == AppEventKind::TurnJobEnded || kind == AppEventKind::TurnClosed)
            return kind;
    }
    return std::nullopt;
}

// Returns a copy made under the lock, so the caller can look at it at leisure while the worker
// goes on changing the record.
state::AgentStatusInput input_of(state::AgentStatus& status)
{
    const std::lock_guard lock(status.mutex);
    return status.input;
}

} // namespace presence

TEST(SessionWorker, TheStatusRecordShowsATurnRunningOnItsModelAndIdleAfterItHoweverItEnds)
{
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        bool stop_turn;
    };
    // One case for each way a turn can end. The second has no answers at all, which makes the
    // provider fail; the third has one, but the turn is stopped before it is read.
    const std::vector<Case> cases = {
        {"a finished turn", {scripted_answer("Done.")}, false},
        {"a failed turn (the provider has no answer)", {}, false},
        {"a turn stopped by the person", {scripted_answer("never read")}, true},
    };
    for (const Case& c : cases) {
        auto [channel, sender] = app_event_channel();
        WorkerStart start = scripted_start(sender, c.answers);
        auto seen = std::make_shared<presence::SeenRunning>();
        // Replaces the services scripted_start installed, before the worker takes the agent over.
        agent::agent_turn_scratch(start.agent).run.turn_services =
            std::make_shared<presence::RecordWatchingServices>(seen, c.stop_turn);
        auto status = std::make_shared<state::AgentStatus>();
        start.agent.shared_status = status;
        Result<SessionWorker> worker = SessionWorker::start(std::move(start));
        ASSERT_TRUE(worker) << c.name;
        // A worker that has started but has no job yet must not look busy.
        EXPECT_FALSE(presence::input_of(*status).busy) << c.name;

        ASSERT_TRUE(worker->post(SessionJob::turn(prompt("go on")))) << c.name;
        // The three cases end with different events, so the check is that some end came, not which
        // one.
        ASSERT_TRUE(presence::turn_end_kind(*channel)) << c.name;
        // During the turn: running, on the turn's model and account.
        ASSERT_TRUE(seen->fields) << c.name;
        EXPECT_TRUE(seen->busy) << c.name;
        EXPECT_EQ(seen->fields->state, state::PaneAgentState::Working) << c.name;
        EXPECT_EQ(seen->fields->model, "m1") << c.name;
        EXPECT_EQ(seen->fields->account, "p/a") << c.name;
        // After it, by the time the UI hears of its end: idle, the model still shown.
        const state::AgentStatusInput after = presence::input_of(*status);
        EXPECT_FALSE(after.busy) << c.name;
        EXPECT_EQ(after.fields.state, state::PaneAgentState::Idle) << c.name;
        EXPECT_EQ(after.fields.model, "m1") << c.name;
        ASSERT_TRUE(worker->stop(5s)) << c.name;
    }
}

TEST(SessionWorker, AResumedSessionWithNoMessagesIsReportedAsResumedAndANewOneAsNew)
{
    test::TempDir dir;
    {
        // A session kept beside the current one that never got a message, only its duties.
        agent::LiveSession empty(dir / "20251203-1900ab.jsonl", "/w", "m1");
        // Duties are recorded but no message, so resuming this session leaves an empty history.
        // The report must still say resumed, which it could not if it went by whether there are
        // messages.
        ASSERT_TRUE(agent::session_set_persona(empty, std::string("Review every diff.")));
        ASSERT_TRUE(agent::session_close_journal(empty));
    }
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    auto status = std::make_shared<state::AgentStatus>();
    start.agent.shared_status = status;
    start.agent.history = {{ai::Role::User, {ai::TextBlock{"earlier"}}}};
    start.journal = std::make_unique<agent::LiveSession>(dir / "20251203-1859aa.jsonl", "/w", "m1");
    ASSERT_TRUE(agent::session_record_messages(*start.journal, start.agent.history));
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);

    ASSERT_TRUE(worker->post({SessionJobKind::Resume, std::optional<std::string>("20251203-1900ab")}));
    std::vector<AppEvent> kept;
    // On failure the text of the last notice is printed, since a refused resume would explain
    // itself there.
    ASSERT_EQ(events_until(*channel, AppEventKind::SessionLoaded, &kept).back(), AppEventKind::SessionLoaded)
        << (std::holds_alternative<AppEventNotice>(kept.back()) ? std::get<AppEventNotice>(kept.back()).text : "");
    // Read as soon as the loaded event is seen, so the status record has to be up to date before
    // the UI hears of the session.
    state::AgentStatusInput resumed = presence::input_of(*status);
    EXPECT_EQ(resumed.fields.agent_session_id, "20251203-1900ab");
    EXPECT_EQ(resumed.fields.start_source, state::SessionStartSource::Resume);

    // A new session, though it too has no messages, is new; the id is the fresh journal's.
    ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::NewSession)));
    ASSERT_EQ(events_until(*channel, AppEventKind::SessionLoaded).back(), AppEventKind::SessionLoaded);
    state::AgentStatusInput fresh = presence::input_of(*status);
    // The new session's id is not known beforehand, so the test checks that it is neither the
    // resumed one nor empty.
    EXPECT_NE(fresh.fields.agent_session_id, "20251203-1900ab");
    EXPECT_FALSE(fresh.fields.agent_session_id.empty());
    EXPECT_EQ(fresh.fields.start_source, state::SessionStartSource::New);
    ASSERT_TRUE(worker->stop(5s));
}

namespace limits_effort {

// Every account opens a connection that answers the one scripted answer; the pairs connected to
// outlive the worker that owns the connector.
class AnsweringConnector final : public turn::SwitchConnector {
public:
    // The test copies this pointer before handing over the connector, since the worker may destroy
    // the connector before the list is read.
    std::shared_ptr<std::vector<std::string>> connects = std::make_shared<std::vector<std::string>>();
    Opened connect(std::string_view account, std::string_view, std::string_view model) override
    {
        // Noted as model@account, so a connection to account "effort/b" for "m1" reads
        // "m1@effort/b".
        connects->push_back(std::string(model) + "@" + std::string(account));
        agent::RecordedAnswers recorded;
        recorded.state->streams = {scripted_answer("Done on the next pair.")};
        return {agent::ProviderConnection{std::move(recorded)}, std::nullopt};
    }
    // Takes the target as given and fills the gaps: without an account the session's own is kept,
    // and without a model the result is an empty name.
    Result<Resolved> resolve(const turn::SwitchTarget& target, std::string_view session_account) override
    {
        return Resolved{target.account.value_or(std::string(session_account)), target.model.value_or("")};
    }
};

} // namespace limits_effort

// A spent account's turn moves to the composite's next pair before its attempt, and the session
// goes on there at the effort it ran at, which that pair's model takes as well.
TEST(SessionWorker, ALimitsSwitchKeepsTheEffortTheNextPairTakes)
{
    // The registry is shared by the whole process. It is cleared before the test so that earlier
    // hits do not count, and again at the end so that this one does not reach other tests.
    quarnel::test::limit_registry_reset();
    // Marks the first pair as spent until ten minutes from now, far longer than the test runs, so
    // the limit cannot lapse midway.
    accounts::limit_registry_record_hit("effort/a", "m1", turn::worker_now_seconds() + 600, 0);
    auto [channel, sender] = app_event_channel();
    // The starting connection has no answers. A turn attempted on it would fail, so a finished
    // turn shows that the switch came first.
    WorkerStart start = scripted_start(sender, {});
    start.agent.account_text = "effort/a";
    // The effort is held both as a level and as text; the start sets the two to match, and the
    // text is what the test compares afterwards.
    start.agent.effort_slots[0] = ai::EffortLevel::High;
    start.agent.effort_text = "high";
    auto connector = std::make_unique<limits_effort::AnsweringConnector>();
    const std::shared_ptr<std::vector<std::string>> connects = connector->connects;
    start.connector = std::move(connector);
    start.accounts_source = [] {
        accounts::CompositeAccount team;
        team.name = "team";
        team.switch_mode = accounts::SwitchMode::Auto;
        team.policy = accounts::CompositePolicy::Sticky;
        // Both sources use the same model and differ in the account alone, so the effort valid for
        // the first is valid for the second too.
        team.sources = {{"m1", "effort/a", {}, std::nullopt, false}, {"m1", "effort/b", {}, std::nullopt, false}};
        turn::AccountsConfig config;
        config.composites = {team};
        // The selected label names the composite defined above, so the session counts as running
        // on the team and has a next pair to move to.
        config.selected_label = "\u2756 team";
        return config;
    };
    struct Settled {
        std::mutex lock;
        std::string account;
        std::string effort;
    };
    auto settled = std::make_shared<Settled>();
    // Called on the worker's side, so the values are written under a lock. A later call overwrites
    // an earlier one, and the test sees the last settled state.
    start.agent_settled = [settled](const agent::AgentState& agent) {
        const std::lock_guard hold(settled->lock);
        settled->account = agent.account_text;
        settled->effort = agent.effort_text;
    };
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("go on"))));
    EXPECT_EQ(presence::turn_end_kind(*channel), AppEventKind::TurnFinished);
    ASSERT_TRUE(worker->stop(5s));
    // Exactly one connection was opened, to the second pair. The spent account was not tried
    // again, and the switch did not happen twice.
    EXPECT_EQ(*connects, std::vector<std::string>{"m1@effort/b"});
    const std::lock_guard hold(settled->lock);
    EXPECT_EQ(settled->account, "effort/b");
    EXPECT_EQ(settled->effort, "high");
    quarnel::test::limit_registry_reset();
}
