// The worker's model switch: what a reference does to the agent (another model, another account
// through the connector, the settings' level for the new model), what the UI is told, the
// journal's model record a continued session reads back, and, through a running worker, the
// model the next request names.
#include "session/worker/model_switch_job.h"
#include "session/worker/session_replace.h"
#include "session/worker/session_worker.h"
#include "session/app_event.h"

#include "agent/agent_session.h"
#include "agent/journal/recorder.h"
#include "agent/output_limit.h"
#include "agent/provider_connection.h"
#include "ai/provider/request_config.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace model_switch_job_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;
using L = ai::EffortLevel;

// Each level takes the bit at its enum value on top of EFFORT_SET_KNOWN, so a set built this way
// is never 0. That matters because 0 is what a test below expects once a switch has dropped the
// old model's ladder.
constexpr ai::EffortSet LOW_MEDIUM_HIGH = ai::EFFORT_SET_KNOWN | (1u << uint8_t(L::Low)) |
                                          (1u << uint8_t(L::Medium)) | (1u << uint8_t(L::High));

// Opens a connection for every account but the refused ones; a target resolves to itself.
class SwitchConnector final : public turn::SwitchConnector {
public:
    // Attempts in call order, written as model@account. The tests compare the whole list, so an
    // extra connect fails them just as a missing one does.
    std::vector<std::string> connects;
    // When set, connect answers with an error text in place of a connection.
    bool refuse = false;

    Opened connect(std::string_view account, std::string_view, std::string_view model) override
    {
        // The attempt is logged before the refusal is decided, so a refused connect is in the list
        // too.
        connects.push_back(std::string(model) + "@" + std::string(account));
        if (refuse)
            return {std::nullopt, "no key for " + std::string(account)};
        // An empty set of recorded answers stands behind the new connection, so opening it needs
        // no key and no network.
        return {agent::ProviderConnection{agent::RecordedAnswers{}}, std::nullopt};
    }
    // What the target leaves out is filled in here: a missing account becomes the session's own, a
    // missing model becomes an empty string. A target of m2 alone in a session on openai thus
    // resolves to m2 on openai.
    Result<Resolved> resolve(const turn::SwitchTarget& target, std::string_view session_account) override
    {
        return Resolved{target.account.value_or(std::string(session_account)), target.model.value_or("")};
    }
};

// The agent runs m1 on openai at medium, with a ladder of low, medium and high.
agent::AgentState switch_agent()
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.account_text = "openai";
    agent.model_record.name = "m1";
    agent.model_record.steps = 10;
    agent.model_record.default_output_limit = 8192;
    agent.model_record.effort_set = LOW_MEDIUM_HIGH;
    // The level goes in through the session call instead of a plain field write, so that
    // effort_text follows it. The tests below rely on it reading "medium" until something changes
    // it.
    agent::session_effort_set_level(agent, uint8_t(L::Medium));
    return agent;
}

// Each row applies one reference to a fresh agent and checks the outcome together with everything
// the switch may touch. For gemini-x-high@antigravity the label, the agent's model and the
// connector all see gemini-x, so the level suffix has to be taken off before the connection is
// opened.
TEST(ModelSwitchJob, TheReferenceDecidesWhatTheAgentRunsOn)
{
    const struct {
        const char* what;
        EffortWordsJob job;
        // False passes a null connector. Only a move to another account needs one, so that is the
        // row where it leads to a refusal.
        bool connector;
        // Empty means that the switch is refused; the model and account columns then hold the old
        // values, m1 and openai.
        std::optional<std::string> label;
        // An empty text does not mean that no error is expected, only that its exact wording is
        // not compared. The row with the unparsable reference leaves it empty and is still held to
        // the common prefix.
        std::string error;
        std::string model;
        std::string account;
        // Empty for every row that stays on openai, since a switch within the account keeps the
        // open connection when that one still works.
        std::vector<std::string> connects;
    } cases[] = {
        {"another model on the session's account", {"m2", {}}, true, "m2@openai", "", "m2", "openai", {}},
        {"the session's account named", {"m2@openai", {}}, true, "m2@openai", "", "m2", "openai", {}},
        {"an account alone keeps the model", {"@openai", {}}, true, "m1@openai", "", "m1", "openai", {}},
        {"another account opens its connection", {"m3@anthropic", {}}, true, "m3@anthropic", "", "m3", "anthropic",
         {"m3@anthropic"}},
        {"an antigravity name leaves its level behind", {"gemini-x-high@antigravity", {}}, true,
         "gemini-x@antigravity", "", "gemini-x", "antigravity", {"gemini-x@antigravity"}},
        {"another account without a connector", {"m3@anthropic", {}}, false, std::nullopt,
         "the model was not switched: moving to another account's model: not available yet", "m1", "openai", {}},
        {"a reference that does not parse", {"", {}}, true, std::nullopt, "", "m1", "openai", {}},
    };
    for (const auto& c : cases) {
        // Agent, connection and connector are made anew for each row, so that a switch in one row
        // cannot show up in the next.
        agent::AgentState agent = switch_agent();
        turn::TurnConnection connection;
        // The session starts with an open connection, so the last check of the loop can tell that
        // neither a success nor a refusal leaves it without one.
        connection.connection.emplace(agent::RecordedAnswers{});
        SwitchConnector connector;
        const ModelSwitchOutcome outcome =
            model_switch_apply(agent, connection, c.connector ? &connector : nullptr, c.job);
        EXPECT_EQ(outcome.label, c.label) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(outcome.error, c.error) << c.what;
        }
        // Each refusal carries the same opening words, whatever its cause.
        if (!c.label) {
            EXPECT_TRUE(outcome.error.starts_with("the model was not switched: ")) << c.what << ": " << outcome.error;
        }
        EXPECT_EQ(agent.model, c.model) << c.what;
        // The name is held twice, in the agent and in its model record, and a switch has to move
        // both or neither.
        EXPECT_EQ(agent.model_record.name, c.model) << c.what;
        EXPECT_EQ(agent.account_text, c.account) << c.what;
        EXPECT_EQ(connector.connects, c.connects) << c.what;
        EXPECT_TRUE(connection.connection.has_value()) << c.what << ": the session keeps a connection";
    }
}

// The connector's refusal has to arrive before the agent is altered: model, account and ladder all
// stay as they were, and the old connection stays in place. The connector's own text ends up
// behind the common prefix of the error.
TEST(ModelSwitchJob, AConnectionThatDoesNotOpenChangesNothing)
{
    agent::AgentState agent = switch_agent();
    turn::TurnConnection connection;
    connection.connection.emplace(agent::RecordedAnswers{});
    SwitchConnector connector;
    connector.refuse = true;
    const ModelSwitchOutcome outcome = model_switch_apply(agent, connection, &connector, {"m3@anthropic", {}});
    EXPECT_EQ(outcome.label, std::nullopt);
    EXPECT_EQ(outcome.error, "the model was not switched: no key for anthropic");
    EXPECT_EQ(agent.model, "m1");
    EXPECT_EQ(agent.account_text, "openai");
    EXPECT_EQ(agent.model_record.effort_set, LOW_MEDIUM_HIGH) << "the old model's ladder stays with it";
    EXPECT_TRUE(connection.connection.has_value());
}

// An HTTP connection of the session's account; `dead`: a model it could not wire was tried on
// it, so it refuses every send.
agent::ProviderConnection http_connection(bool dead)
{
    auto config = ai::provider::request_config_chat("k", "http://127.0.0.1:9/c");
    EXPECT_TRUE(config);
    agent::ProviderConnection connection{agent::HttpProvider{std::move(*config)}};
    // The wiring is set up for the account before any model's capabilities are asked for on this
    // connection.
    agent::capability_wiring_kind_init(std::get<agent::HttpProvider>(connection.kind), "openai");
    if (dead) {
        // The backslash makes this a name that cannot be wired. Asking for its capabilities gives
        // nothing back and, as a lasting effect, invalidates the connection.
        EXPECT_EQ(agent::connection_model_capabilities(connection, "m\\1"), std::nullopt);
    }
    // Checked in both directions, so the tests that follow do not rest on a connection in the
    // wrong state.
    EXPECT_EQ(agent::connection_invalidated(connection), dead);
    return connection;
}

// A switch on the session's own account replaces a connection that refuses every send, in the
// UI's worker and in the server alike; a live one is kept.
TEST(ModelSwitchJob, ASwitchOnTheSameAccountReplacesAConnectionThatRefusesEverySend)
{
    for (const bool dead : {false, true}) {
        // With a live connection the list stays empty. With a dead one exactly one connect is
        // expected, for the new model on the unchanged account, m2@openai.
        const std::vector<std::string> connects = dead ? std::vector<std::string>{"m2@openai"} : std::vector<std::string>{};
        {
            // The first path goes through model_switch_apply, which works on a TurnConnection
            // whose inner connection is optional.
            agent::AgentState agent = switch_agent();
            turn::TurnConnection connection;
            connection.connection.emplace(http_connection(dead));
            SwitchConnector connector;
            const ModelSwitchOutcome outcome = model_switch_apply(agent, connection, &connector, {"m2", {}});
            EXPECT_EQ(outcome.label, "m2@openai") << dead << ": " << outcome.error;
            EXPECT_EQ(connector.connects, connects) << dead;
            // Fatal on purpose, because the next check dereferences the optional.
            ASSERT_TRUE(connection.connection.has_value());
            EXPECT_FALSE(agent::connection_invalidated(*connection.connection)) << dead;
        }
        {
            // The second path hands session_switch_model a bare ProviderConnection, which has to
            // be replaced in place. The same connects are expected as on the first path.
            agent::AgentState agent = switch_agent();
            agent::ProviderConnection connection = http_connection(dead);
            SwitchConnector connector;
            EXPECT_EQ(session_switch_model(agent, connection, connector, {"m2", {}}, false, state::Settings{}), "m2@openai") << dead;
            EXPECT_EQ(connector.connects, connects) << dead;
            EXPECT_FALSE(agent::connection_invalidated(connection)) << dead;
        }
    }
}

TEST(ModelSwitchJob, TheNewModelTakesTheSettingsLevelForItsName)
{
    const struct {
        const char* what;
        // Levels by model name, sent along inside the job. In the second row the only entry is for
        // m1, the model being left, so it must not apply and medium stays.
        std::vector<std::pair<std::string, L>> efforts;
        std::string effort;
    } cases[] = {
        {"an entry for the model's name", {{"m1", L::Low}, {"m2", L::High}}, "high"},
        {"no entry keeps the level", {{"m1", L::High}}, "medium"},
    };
    for (const auto& c : cases) {
        agent::AgentState agent = switch_agent();
        turn::TurnConnection connection;
        // Neither a connection nor a connector is given here. The switch still succeeds because m2
        // stays on the session's account, where no new connection has to be opened.
        const ModelSwitchOutcome outcome = model_switch_apply(agent, connection, nullptr, {"m2", c.efforts});
        ASSERT_TRUE(outcome.label) << c.what << ": " << outcome.error;
        EXPECT_EQ(agent.effort_text, c.effort) << c.what;
        // The set describes what m1 could do, so it must not outlive the switch; 0 says that
        // nothing is known yet about m2.
        EXPECT_EQ(agent.model_record.effort_set, 0) << c.what << ": the old model's ladder went";
    }
}

// A session that holds its own connection chooses the level again for the model it moves to:
// the level the old model ran at is not carried over.
TEST(ModelSwitchJob, ASessionsOwnSwitchChoosesTheEffortAgain)
{
    // Three settings with rising detail: an entry for m2 alone, a general effort of medium, and
    // that same general effort with a ladder for m2 that holds low and high but not medium.
    state::Settings tuned;
    tuned.model_efforts = {{"m2", L::Low}};
    state::Settings general;
    general.effort = L::Medium;
    state::Settings laddered = general;
    // Medium is missing from this ladder on purpose. The general effort asks for medium, which m2
    // does not offer here, and the level expected in the last row is low, the step below it and
    // not the one above.
    laddered.model_levels = {{"m2", ai::EFFORT_SET_KNOWN | (1u << uint8_t(L::Low)) | (1u << uint8_t(L::High))}};
    const struct {
        const char* what;
        std::string target;
        state::Settings settings;
        std::string effort;
        // True only where the level comes from the model's own entry. A general effort, snapped or
        // not, and a model's default both leave it false.
        bool from_settings;
    } cases[] = {
        {"nothing set: the model's own default", "m2", {}, "high", false},
        {"an ultramarine-1 model's default", "ultramarine-1-large", {}, "max", false},
        {"the model's entry", "m2", tuned, "low", true},
        {"the effort key", "m2", general, "medium", false},
        {"snapped to the model's [levels]", "m2", laddered, "low", false},
    };
    for (const auto& c : cases) {
        agent::AgentState agent = switch_agent();
        // The agent starts at off, a level that no row expects, so a level carried over from the
        // old model would fail every row.
        agent::session_effort_set_level(agent, uint8_t(L::Off));
        agent::ProviderConnection connection = http_connection(false);
        SwitchConnector connector;
        // The job's own list of levels is left empty, so the level can only come from the settings
        // passed last or from the model's default.
        ASSERT_TRUE(session_switch_model(agent, connection, connector, {c.target, {}}, false, c.settings)) << c.what;
        EXPECT_EQ(agent.effort_text, c.effort) << c.what;
        EXPECT_EQ(agent.effort_from_settings, c.from_settings) << c.what;
    }
}

// The session's model list entry follows the switch; a model the list does not hold leaves the
// entry in use as it was.
TEST(ModelSwitchJob, ASessionsOwnSwitchTakesTheEntryOfItsModelList)
{
    const struct {
        const char* target;
        // The entry expected in use after the switch. m3 is not in the list, so the agent runs on
        // m3 while the entry still reads m1@openai.
        std::optional<std::string> in_use;
    } cases[] = {
        {"m2", "m2@openai"},
        {"m3", "m1@openai"},
    };
    for (const auto& c : cases) {
        agent::AgentState agent = switch_agent();
        // The entries carry the account while the targets do not. The match for m2 therefore has
        // to be made with the session's account added, as m2@openai.
        agent.model_list = {"m1@openai", "m2@openai"};
        agent.model_spec = "m1@openai";
        agent::ProviderConnection connection = http_connection(false);
        SwitchConnector connector;
        ASSERT_TRUE(session_switch_model(agent, connection, connector, {c.target, {}}, false, state::Settings{}))
            << c.target;
        EXPECT_EQ(agent.model_spec, c.in_use) << c.target;
    }
}

// One server-sent event; the blank line at the end is what closes it for the reader.
std::string switch_sse(const std::string& name, const std::string& data)
{
    return "event: " + name + "\ndata: " + data + "\n\n";
}

// A complete streamed message, from message_start to message_stop, with the text in a single
// delta. The text is pasted into the JSON as it is, so it must not hold quotes, backslashes or
// line breaks. The model named in the answer is m1 even after a switch, which is why the tests
// look at the request and not at the reply.
std::string switch_answer(std::string_view text)
{
    return switch_sse("message_start",
                      R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
                      R"("model":"m1","content":[],"usage":{"input_tokens":5,"output_tokens":1}}})") +
           switch_sse("content_block_start",
                      R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
           switch_sse("content_block_delta",
                      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                          std::string(text) + "\"}}") +
           switch_sse("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           switch_sse("message_delta",
                      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})") +
           switch_sse("message_stop", R"({"type":"message_stop"})");
}

// A worker on a fresh journal at `path`, answering every turn with "fine".
struct SwitchWorker {
    std::shared_ptr<AppEventChannel> channel;
    // Stays empty when the start fails, so a test has to check it before posting anything.
    std::optional<SessionWorker> worker;
    // Shared with the connection that the worker takes over, which lets the test read the requests
    // that connection received.
    std::shared_ptr<agent::ReplayState> replies;

    explicit SwitchWorker(const std::filesystem::path& path)
    {
        auto [events, sender] = app_event_channel();
        channel = std::move(events);
        WorkerStart start{.app = sender};
        start.agent = switch_agent();
        // The journal passes to the worker with the rest of the start values; a test that wants to
        // read the file loads it again by path.
        start.journal = std::make_unique<agent::LiveSession>(path, "/w", "m1");
        agent::RecordedAnswers recorded;
        // Two answers for the two turns the test below runs. A test with more turns has to add
        // streams here.
        recorded.state->streams = {switch_answer("fine"), switch_answer("fine again")};
        // Taken before the answers are moved into the connection, since nothing can be reached
        // through the moved-from object afterwards.
        replies = recorded.state;
        start.connection.connection = agent::ProviderConnection{std::move(recorded)};
        Result<SessionWorker> started = SessionWorker::start(std::move(start));
        // A non-fatal check, because a constructor cannot use the fatal kind, which returns from
        // the function. The test asserts on the worker instead.
        EXPECT_TRUE(started) << (started ? "" : started.error().message());
        if (started)
            worker.emplace(std::move(*started));
    }

    // What the UI hears up to the switch's work-done line: the models it follows, then that line.
    std::vector<std::string> switch_answers()
    {
        std::vector<std::string> heard;
        // Both the number of events and the wait for each are bounded, so a worker that says
        // nothing ends in a failed comparison and not in a hang. Events of other kinds, such as
        // those an earlier turn left in the channel, are popped and passed over.
        for (int bound = 0; bound < 50; ++bound) {
            std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
            if (!event)
                break;
            if (const auto* changed = std::get_if<AppEventSettingsChanged>(&*event))
                if (const auto* model = std::get_if<SettingsModelSwitch>(&changed->change))
                    heard.push_back("follow " + model->model);
            if (const auto* done = std::get_if<AppEventWorkDone>(&*event)) {
                heard.push_back(done->text);
                break;
            }
        }
        return heard;
    }

    // Runs one turn and returns the body of the last request the connection received. The wait
    // ends at the first event that closes a turn, so such an event from an earlier turn must
    // already have been popped; in the test the switch_answers calls between the two turns do
    // that.
    std::string turn_body()
    {
        turn::TurnRequest request;
        request.message = "go on";
        EXPECT_TRUE(worker->post(SessionJob::turn(std::move(request))));
        for (int bound = 0; bound < 200; ++bound) {
            std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
            if (!event)
                break;
            const AppEventKind kind = app_event_kind(*event);
            if (kind == AppEventKind::TurnFinished || kind == AppEventKind::TurnErrored ||
                kind == AppEventKind::TurnJobEnded)
                break;
        }
        // With no request received the result is an empty string, which makes the caller's search
        // for the model fail instead of reading past the list.
        return replies->received.empty() ? std::string() : replies->received.back();
    }
};

TEST(ModelSwitchJob, TheWorkerSwitchesAnswersTheUIAndTheJournalKeepsTheModel)
{
    test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1900ab.jsonl";
    SwitchWorker run(path);
    ASSERT_TRUE(run.worker);
    EXPECT_NE(run.turn_body().find("\"model\":\"m1\""), std::string::npos) << "the session starts on m1";

    // The reference has an @ with no account after it, so it is refused before anything is
    // switched.
    const SessionJob refused{SessionJobKind::EffortWords, EffortWordsJob{"m9@", {}}};
    ASSERT_TRUE(run.worker->post(refused));
    const std::vector<std::string> failed = run.switch_answers();
    ASSERT_EQ(failed.size(), 1u) << "a refusal is the work-done line alone";
    EXPECT_TRUE(failed[0].starts_with("the model was not switched: ")) << failed[0];

    // The job brings a level of high for m2. The UI is told which model to follow first and hears
    // the closing line after that.
    ASSERT_TRUE(run.worker->post({SessionJobKind::EffortWords, EffortWordsJob{"m2@openai", {{"m2", L::High}}}}));
    EXPECT_EQ(run.switch_answers(),
              (std::vector<std::string>{"follow m2@openai", "the session goes on with m2@openai"}));
    // The proof that the switch reached the wire: the request of the next turn names m2.
    const std::string body = run.turn_body();
    EXPECT_NE(body.find("\"model\":\"m2\""), std::string::npos) << body;
    // The person's later level goes into the record too.
    ASSERT_TRUE(run.worker->post(SessionJob::values(SessionJobKind::EffortLevelSet, uint64_t(L::Low))));
    // A stop drops what is still queued: the notice after it says the level was taken.
    ASSERT_TRUE(run.worker->post(SessionJob::of(SessionJobKind::SystemPromptNotice)));
    bool noticed = false;
    for (int bound = 0; bound < 50 && !noticed; ++bound) {
        std::optional<AppEvent> event = run.channel->pop_until(std::chrono::steady_clock::now() + 5s);
        if (!event)
            break;
        const auto* notice = std::get_if<AppEventNotice>(&*event);
        // Notices with another text do not end the loop; only the one that answers the job queued
        // last does.
        noticed = notice && notice->text.starts_with("system prompt");
    }
    ASSERT_TRUE(noticed);
    // The worker has to be stopped before the file is loaded, so that the load sees everything it
    // wrote.
    ASSERT_TRUE(run.worker->stop(5s));

    Result<agent::LoadedSession> loaded = agent::session_load_branch(path);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The switch came with high and the later job set low; the record holds low, so the last level
    // wins while the model stays m2@openai.
    EXPECT_EQ(session_stored_labels(*loaded->session), (ModelLabels{"m2@openai", "", "low", 0, 0}))
        << "a continued session comes back on m2 at the level set last";
}

TEST(ModelSwitchJob, TheRecordsEffortFollowsOnlyForTheModelItNames)
{
    const struct {
        const char* what;
        // The labels as the worker keeps them in memory, or none.
        std::optional<ModelLabelsJob> stored;
        // The level expected in the journal. Empty means that no record may be written at all, and
        // that the labels in memory stay as they were.
        std::optional<std::string> written;
    } cases[] = {
        {"no labels kept", std::nullopt, std::nullopt},
        {"labels of another model", ModelLabelsJob{"m9@openai", "", "high", 0, 0}, std::nullopt},
        {"labels already at the level", ModelLabelsJob{"m1@openai", "", "medium", 0, 0}, std::nullopt},
        {"labels of the agent's model", ModelLabelsJob{"m1@openai", "", "high", 0, 0}, "medium"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::filesystem::path path = dir / "20251203-1900ab.jsonl";
        // The agent is on m1 at medium in every row, so only the row with m1 at high differs in
        // level while naming the right model.
        const agent::AgentState agent = switch_agent();
        {
            // The scope ends the journal's life before the load below opens the same path.
            agent::LiveSession journal(path, "/w", "m1");
            ASSERT_TRUE(agent::session_record_messages(journal, {{ai::Role::User, {ai::TextBlock{"work"}}}}));
            std::optional<ModelLabelsJob> stored = c.stored;
            // The labels are passed to be updated: when a record is written, the copy in memory
            // has to move from high to medium with it, or the next comparison would start from an
            // old level.
            model_record_effort_follow(agent, &journal, stored);
            if (c.written) {
                ASSERT_TRUE(stored) << c.what;
                EXPECT_EQ(stored->effort, *c.written) << c.what;
            } else {
                EXPECT_EQ(stored, c.stored) << c.what;
            }
            ASSERT_TRUE(agent::session_close_journal(journal));
        }
        Result<agent::LoadedSession> loaded = agent::session_load_branch(path);
        ASSERT_TRUE(loaded) << loaded.error().message();
        const std::optional<ModelLabels> labels = session_stored_labels(*loaded->session);
        // Read back from the file, so a record written without need would show here even if the
        // labels in memory looked right.
        EXPECT_EQ(labels ? std::optional<std::string>(labels->effort) : std::nullopt, c.written) << c.what;
    }
    std::optional<ModelLabelsJob> stored = ModelLabelsJob{"m1@openai", "", "high", 0, 0};
    // These labels would qualify for an update, m1 at high against an agent at medium, so the null
    // journal alone is what keeps them at high.
    model_record_effort_follow(switch_agent(), nullptr, stored);
    EXPECT_EQ(stored->effort, "high") << "no journal kept: nothing changes";
}

} // namespace model_switch_job_test
