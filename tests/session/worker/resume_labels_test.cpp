// The model a session ran on comes back with it: the labels a journal keeps, the stored model put
// back on the agent (only on the agent's own account; the effort only when the model's ladder
// has it), and, through a running worker's channel over real journals, the `StoredLabels` update
// the UI gets on a resume and on a continued start, and the model the next request names.
#include "session/worker/session_replace.h"
#include "session/worker/session_worker.h"
#include "session/app_event.h"

#include "agent/agent_session.h"
#include "agent/journal/recorder.h"
#include "agent/output_limit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace resume_labels_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

// These tests write small journals, load them back and check which model and effort a session
// continues with. The lower tests call the label reader and the restore step directly, with a
// connector that records which accounts it was asked for. The upper tests start a real worker on a
// loaded journal, post jobs to it and read its events from the channel. The worker's provider is a
// set of recorded answers whose state the test shares, so the body of a sent request shows which
// model was really used.
std::string labels_sse(const std::string& name, const std::string& data)
{
    return "event: " + name + "\ndata: " + data + "\n\n";
}

// Builds one whole streamed answer, from message start to message stop, whose end_turn reason lets
// the turn finish after a single request. The text is pasted into the JSON unescaped, so it must
// hold no quotes, backslashes or line breaks.
std::string labels_answer(std::string_view text)
{
    return labels_sse("message_start",
                      R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
                      R"("model":"m1","content":[],"usage":{"input_tokens":5,"output_tokens":1}}})") +
           labels_sse("content_block_start",
                      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
           labels_sse("content_block_delta",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                          std::string(text) + "\"}}") +
           labels_sse("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           labels_sse("message_delta",
                      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})") +
           labels_sse("message_stop", R"({"type":"message_stop"})");
}

// The agent runs m1 on account openai; its model takes low, medium and high.
agent::AgentState labels_agent()
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.account_text = "openai";
    agent.model_record.name = "m1";
    agent.model_record.steps = 10;
    agent.model_record.default_output_limit = 8192;
    // The ladder is a bit mask with one bit for each level, shifted by the level's number, beside
    // the bit that marks the set as known. Max is left out on purpose of the table below, which
    // needs a level this model lacks.
    agent.model_record.effort_set = ai::EFFORT_SET_KNOWN | (1u << uint8_t(ai::EffortLevel::Low)) |
                                    (1u << uint8_t(ai::EffortLevel::Medium)) | (1u << uint8_t(ai::EffortLevel::High));
    // Medium is the level that shows through wherever a stored effort cannot be used, so it must
    // differ from the efforts the cases store.
    agent::session_effort_set_level(agent, uint8_t(ai::EffortLevel::Medium));
    return agent;
}

// A closed journal of one exchange whose model record is `model` at `effort` (none: no record).
void labels_journal(const std::filesystem::path& path, std::optional<std::string> model,
                    ai::EffortLevel effort = ai::EffortLevel::Off)
{
    agent::LiveSession journal(path, "/w", "m1");
    // A failed ASSERT here leaves this helper and not the calling test, which then goes on to fail
    // at loading the journal.
    ASSERT_TRUE(agent::session_record_messages(
        journal, {{ai::Role::User, {ai::TextBlock{"work"}}}, {ai::Role::Assistant, {ai::TextBlock{"done"}}}}));
    if (model) {
        ASSERT_TRUE(agent::session_record_model(journal, agent::ModelRecord{*model, effort, ""}));
    }
    // The journal is closed before the helper returns because the callers load the same file
    // again.
    ASSERT_TRUE(agent::session_close_journal(journal));
}

TEST(ResumeLabels, TheJournalsModelRecordGivesTheLabels)
{
    test::TempDir dir;
    labels_journal(dir / "20251203-1900ab.jsonl", "m2@openai", ai::EffortLevel::High);
    labels_journal(dir / "20251203-1900ac.jsonl", std::nullopt);
    Result<agent::LoadedSession> kept = agent::session_load_branch(dir / "20251203-1900ab.jsonl");
    ASSERT_TRUE(kept) << kept.error().message();
    // The reference comes back as it was recorded, account included, and the effort level comes
    // back as its word.
    EXPECT_EQ(session_stored_labels(*kept->session), (ModelLabels{"m2@openai", "", "high", 0, 0}));
    Result<agent::LoadedSession> none = agent::session_load_branch(dir / "20251203-1900ac.jsonl");
    ASSERT_TRUE(none) << none.error().message();
    // The journal was created with "m1", but that name does not count as a stored model: without a
    // model record there are no labels at all, rather than empty ones.
    EXPECT_EQ(session_stored_labels(*none->session), std::nullopt);
}

// Opens a recorded connection for every account but the refused ones, and says which it opened.
class LabelsConnector final : public turn::SwitchConnector {
public:
    // Holds model@account for every connect call in order, refused ones included, because the
    // entry is added before the refusal is checked.
    std::vector<std::string> connects;
    std::string refused;

    Opened connect(std::string_view account, std::string_view, std::string_view model) override
    {
        connects.push_back(std::string(model) + "@" + std::string(account));
        if (account == refused)
            return {std::nullopt, "no key for " + std::string(account)};
        agent::RecordedAnswers answers;
        // The stream is tagged with the account, so a test can tell this connection from the one
        // the session had before.
        answers.state->streams = {"from " + std::string(account)};
        return {agent::ProviderConnection{std::move(answers)}, std::nullopt};
    }
    Result<Resolved> resolve(const turn::SwitchTarget& target, std::string_view session_account) override
    {
        // A target without an account stays on the session's account, and one without a model
        // resolves to an empty model name.
        return Resolved{target.account.value_or(std::string(session_account)), target.model.value_or("")};
    }
};

// The recorded streams of a connection (none for another kind).
std::vector<std::string> labels_streams(const turn::TurnConnection& connection)
{
    // A turn connection can exist with no provider connection inside, as in the table's last case.
    if (!connection.connection)
        return {};
    const auto* recorded = std::get_if<agent::RecordedAnswers>(&connection.connection->kind);
    return recorded ? recorded->state->streams : std::vector<std::string>{};
}

TEST(ResumeLabels, TheStoredModelComesBackOnItsOwnAccount)
{
    // Every row starts from m1 on openai at medium. An empty connects list means that the
    // connection in use must be kept. The rows that do not switch store "high" and still expect
    // "medium", which shows that a stored effort is not applied without its model. With "max" the
    // model moves to m2 while the effort stays at medium, as the ladder has no such level.
    const struct {
        const char* what;
        ModelLabels labels;
        bool switched;
        std::string model;
        std::string effort;
        std::string account;
        std::vector<std::string> connects;
        bool connected = true; // the session's start made its connection
    } cases[] = {
        {"another model and a level its ladder has", {"m2", "", "high"}, true, "m2", "high", "openai", {}},
        {"the same account named", {"m2@openai", "", "low"}, true, "m2", "low", "openai", {}},
        {"a level the ladder lacks keeps the current one", {"m2", "", "max"}, true, "m2", "medium", "openai", {}},
        {"an unknown effort word keeps the current one", {"m2", "", "loud"}, true, "m2", "medium", "openai", {}},
        {"the model in use already", {"m1", "", "high"}, false, "m1", "medium", "openai", {}},
        {"a model on another account moves there", {"m2@anthropic", "", "high"}, true, "m2", "high", "anthropic",
         {"m2@anthropic"}},
        {"the same model on another account", {"m1@anthropic", "", ""}, true, "m1", "medium", "anthropic",
         {"m1@anthropic"}},
        {"an account alone names no model", {"@openai", "", "high"}, false, "m1", "medium", "openai", {}},
        {"a reference that does not parse", {"", "", "high"}, false, "m1", "medium", "openai", {}},
        {"no connection at the start: the stored account is connected", {"m2@openai", "", "low"}, true, "m2", "low",
         "openai", {"m2@openai"}, false},
    };
    for (const auto& c : cases) {
        // The restore step changes the agent in place, so each row needs a fresh one.
        agent::AgentState agent = labels_agent();
        turn::TurnConnection connection;
        // The recorded answers are empty because no request is sent here; what counts is whether a
        // connection is present.
        if (c.connected)
            connection.connection.emplace(agent::RecordedAnswers{});
        LabelsConnector connector;
        const ModelRestore restored = session_restore_model(agent, c.labels, connection, connector);
        EXPECT_EQ(restored.switched, c.switched) << c.what;
        // Not switching is no failure: rows with nothing to restore expect switched to be false
        // and still no failure text.
        EXPECT_EQ(restored.failure, std::nullopt) << c.what;
        EXPECT_EQ(agent.model, c.model) << c.what;
        EXPECT_EQ(agent.effort_text, c.effort) << c.what;
        EXPECT_EQ(agent.account_text, c.account) << c.what;
        EXPECT_EQ(connector.connects, c.connects) << c.what;
        if (!c.connects.empty()) {
            // The tag proves that the connector's connection was put into the session's slot, not
            // merely asked for.
            EXPECT_EQ(labels_streams(connection), std::vector<std::string>{"from " + c.account}) << c.what;
        }
    }
}

TEST(ResumeLabels, AStoredAccountThatCannotBeReachedLeavesTheSessionAsItWas)
{
    agent::AgentState agent = labels_agent();
    agent::RecordedAnswers own;
    // The tag marks the session's own connection, so the check after the refusal can see that it
    // was not replaced.
    own.state->streams = {"from openai"};
    turn::TurnConnection connection{agent::ProviderConnection{std::move(own)}, ""};
    LabelsConnector connector;
    connector.refused = "anthropic";
    const ModelRestore restored = session_restore_model(agent, {"m2@anthropic", "", "high"}, connection, connector);
    EXPECT_FALSE(restored.switched);
    // The failure names the full stored reference first and then passes on the connector's own
    // reason.
    EXPECT_EQ(restored.failure, "the model was not changed to m2@anthropic: no key for anthropic");
    // Model, account, effort and connection are checked together because a switch must happen
    // whole or not at all; m2 on the openai connection would be a mix of two sessions.
    EXPECT_EQ(agent.model, "m1");
    EXPECT_EQ(agent.account_text, "openai");
    EXPECT_EQ(agent.effort_text, "medium");
    EXPECT_EQ(labels_streams(connection), std::vector<std::string>{"from openai"}) << "the old connection stays";

    // A session given no connector says that switching is not there yet, and stays too.
    auto [events, sender] = app_event_channel();
    std::optional<ModelLabels> stored;
    test::TempDir dir;
    labels_journal(dir / "20251203-1900ab.jsonl", "m2@anthropic", ai::EffortLevel::High);
    Result<agent::LoadedSession> loaded = agent::session_load_branch(dir / "20251203-1900ab.jsonl");
    ASSERT_TRUE(loaded) << loaded.error().message();
    class Refusing final : public turn::SwitchConnector {
    public:
        // The empty result holds no connection, so this connector cannot open the stored account
        // either way.
        Opened connect(std::string_view, std::string_view, std::string_view) override { return {}; }
        Result<Resolved> resolve(const turn::SwitchTarget&, std::string_view) override
        {
            return std::unexpected(Error::not_available("switching the session's account"));
        }
    } refusing;
    // The call runs on this thread and has posted its events when it returns, so try_pop can be
    // used below without waiting.
    EXPECT_FALSE(resumed_labels_post(agent, loaded->session.get(), stored, sender, connection, refusing));
    // The notice is queued before the labels update, and the two pops rely on that order.
    std::optional<AppEvent> notice = events->try_pop();
    ASSERT_TRUE(notice && std::holds_alternative<AppEventNotice>(*notice));
    EXPECT_EQ(std::get<AppEventNotice>(*notice).text,
              "the model was not changed to m2@anthropic: switching the session's account: not available yet");
    std::optional<AppEvent> update = events->try_pop();
    ASSERT_TRUE(update && std::holds_alternative<AppEventWorkerUpdate>(*update));
    // The update is sent even though the switch failed; its flag tells the UI that the agent did
    // not move to the stored model.
    EXPECT_FALSE(std::get<AppEventWorkerUpdate>(*update).flag);
    EXPECT_EQ(agent.account_text, "openai");
}

// Runs a real session worker over a journal and keeps the test's end of its channel. The replies
// are shared with the connection given to the worker, which is how the test sees the requests.
// Events are taken off the channel as they are read, so whatever one helper skips is gone for the
// next.
struct LabelsWorker {
    std::shared_ptr<AppEventChannel> channel;
    std::optional<SessionWorker> worker;
    std::shared_ptr<agent::ReplayState> replies;

    // A worker on `journal` (a continued one when it holds a history), answering with `answers`.
    LabelsWorker(const std::filesystem::path& journal, std::vector<std::string> answers)
    {
        auto [events, sender] = app_event_channel();
        channel = std::move(events);
        WorkerStart start{.app = sender};
        start.agent = labels_agent();
        Result<agent::LoadedSession> loaded = agent::session_load_branch(journal);
        // A constructor cannot use the fatal ASSERT macros, so failures are noted with EXPECT and
        // the worker stays empty when it does not start. That is why the tests first assert that
        // the worker is there.
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
        if (loaded) {
            start.agent.history = std::move(loaded->history);
            start.journal = std::move(loaded->session);
        }
        agent::RecordedAnswers recorded;
        recorded.state->streams = std::move(answers);
        // The shared state is copied before the recorded answers are moved into the connection.
        replies = recorded.state;
        start.connection.connection = agent::ProviderConnection{std::move(recorded)};
        Result<SessionWorker> started = SessionWorker::start(std::move(start));
        EXPECT_TRUE(started) << (started ? "" : started.error().message());
        if (started)
            worker.emplace(std::move(*started));
    }

    // The stored labels update, skipping the other events; none when `bound` events pass first.
    std::optional<AppEventWorkerUpdate> labels_update()
    {
        // Two limits keep a missing update from hanging the test: at most 50 events are looked at,
        // and the wait for each is at most five seconds.
        for (int bound = 0; bound < 50; ++bound) {
            std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
            if (!event)
                return std::nullopt;
            if (auto* update = std::get_if<AppEventWorkerUpdate>(&*event))
                if (update->kind == WorkerUpdateKind::StoredLabels)
                    return std::move(*update);
        }
        return std::nullopt;
    }

    // The body of the request a one-word turn sends.
    std::string turn_body()
    {
        // Each call posts a real turn and uses up a recorded answer, so a test has to supply as
        // many answers as it makes calls.
        turn::TurnRequest request;
        request.message = "go on";
        EXPECT_TRUE(worker->post(SessionJob::turn(std::move(request))));
        for (int bound = 0; bound < 200; ++bound) {
            std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
            if (!event)
                break;
            const AppEventKind kind = app_event_kind(*event);
            // An errored turn ends the wait as well as a finished one. Events behind the first
            // ending event stay in the channel.
            if (kind == AppEventKind::TurnFinished || kind == AppEventKind::TurnErrored ||
                kind == AppEventKind::TurnJobEnded)
                break;
        }
        // The last body belongs to the latest turn, because the replies gather the requests of the
        // worker's whole life.
        return replies->received.empty() ? std::string() : replies->received.back();
    }
};

TEST(ResumeLabels, AResumedSessionGoesOnWithItsStoredModel)
{
    test::TempDir dir;
    labels_journal(dir / "20251203-1859aa.jsonl", std::nullopt);
    labels_journal(dir / "20251203-1900ab.jsonl", "m2", ai::EffortLevel::High);
    labels_journal(dir / "20251203-1900ac.jsonl", std::nullopt);
    // The start journal keeps no model, so the agent begins on m1 and the later change to m2 can
    // come from nothing but the resume. The two answers serve the two turns below.
    LabelsWorker run(dir / "20251203-1859aa.jsonl", {labels_answer("fine"), labels_answer("fine again")});
    ASSERT_TRUE(run.worker);
    std::optional<AppEventWorkerUpdate> started = run.labels_update();
    ASSERT_TRUE(started) << "the continued start tells the labels";
    EXPECT_EQ(started->labels, std::nullopt);
    EXPECT_FALSE(started->flag);

    // The session is named by its journal's file name without the extension.
    ASSERT_TRUE(run.worker->post(SessionJob{SessionJobKind::Resume, std::optional<std::string>("20251203-1900ab")}));
    std::optional<AppEventWorkerUpdate> resumed = run.labels_update();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->labels, (ModelLabels{"m2", "", "high", 0, 0}));
    EXPECT_TRUE(resumed->flag) << "the agent switched to the stored model";
    // The labels update says what the UI is told; the request body shows that the next turn really
    // uses the model.
    EXPECT_NE(run.turn_body().find("\"model\":\"m2\""), std::string::npos) << run.replies->received.back();

    // A session that keeps no model clears the stored labels and leaves the model as it is.
    ASSERT_TRUE(run.worker->post(SessionJob{SessionJobKind::Resume, std::optional<std::string>("20251203-1900ac")}));
    std::optional<AppEventWorkerUpdate> plain = run.labels_update();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->labels, std::nullopt);
    EXPECT_FALSE(plain->flag);
    // This journal too was created with "m1", yet the request still names m2: the agent keeps the
    // model from the previous resume.
    EXPECT_NE(run.turn_body().find("\"model\":\"m2\""), std::string::npos) << run.replies->received.back();
    ASSERT_TRUE(run.worker->stop(5s));
}

TEST(ResumeLabels, AResumeThatFailsKeepsTheModelAndSaysNothingOfLabels)
{
    test::TempDir dir;
    labels_journal(dir / "20251203-1859aa.jsonl", "m1", ai::EffortLevel::Medium);
    LabelsWorker run(dir / "20251203-1859aa.jsonl", {labels_answer("fine")});
    ASSERT_TRUE(run.worker);
    // The start's own labels update has to be taken off first, or the loop below would meet it and
    // blame the refused resume.
    ASSERT_TRUE(run.labels_update()) << "the continued start tells the labels";
    ASSERT_TRUE(run.worker->post(SessionJob{SessionJobKind::Resume, std::optional<std::string>("nosuch")}));
    // This job is queued behind the failing resume, so its notice marks the point where the resume
    // has been dealt with. Without such a marker the test could not tell an update that never
    // comes from one that is late.
    ASSERT_TRUE(run.worker->post(SessionJob::of(SessionJobKind::SystemPromptNotice)));
    bool refused = false;
    for (int bound = 0; bound < 50; ++bound) {
        std::optional<AppEvent> event = run.channel->pop_until(std::chrono::steady_clock::now() + 5s);
        ASSERT_TRUE(event) << "the system prompt notice comes";
        if (const auto* update = std::get_if<AppEventWorkerUpdate>(&*event)) {
            EXPECT_NE(update->kind, WorkerUpdateKind::StoredLabels) << "a refused resume restores nothing";
        }
        const auto* notice = std::get_if<AppEventNotice>(&*event);
        if (!notice)
            continue;
        // The refusal is known by the unknown id in its text, and it must be seen before the
        // marker notice ends the loop.
        refused = refused || notice->text.find("nosuch") != std::string::npos;
        if (notice->text.starts_with("system prompt"))
            break;
    }
    EXPECT_TRUE(refused);
    EXPECT_NE(run.turn_body().find("\"model\":\"m1\""), std::string::npos);
    ASSERT_TRUE(run.worker->stop(5s));
}

TEST(ResumeLabels, AContinuedSessionStartsOnItsStoredModel)
{
    test::TempDir dir;
    // The stored account is the agent's own, so the connection with the recorded answers stays and
    // the request can be read from it.
    labels_journal(dir / "20251203-1859aa.jsonl", "m2@openai", ai::EffortLevel::Low);
    LabelsWorker run(dir / "20251203-1859aa.jsonl", {labels_answer("fine")});
    ASSERT_TRUE(run.worker);
    std::optional<AppEventWorkerUpdate> started = run.labels_update();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->labels, (ModelLabels{"m2@openai", "", "low", 0, 0}));
    // The agent was built on m1 at medium, so the flag shows that a start restores the stored
    // model just as a resume does.
    EXPECT_TRUE(started->flag);
    EXPECT_NE(run.turn_body().find("\"model\":\"m2\""), std::string::npos) << run.replies->received.back();
    ASSERT_TRUE(run.worker->stop(5s));
}

} // namespace resume_labels_test
