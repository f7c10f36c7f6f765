// The recap's own thread while a turn runs: when it starts and when it leaves the recap to the
// session worker, the one side-job result it posts (the recap read from a recorded answer, the
// registry's refusal, a request stopped by the UI's end), and the executor's use of it.
#include "app/app_state.h"
#include "session/app_event.h"
#include "tui/recap_thread.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "agent/runset_hooks.h"
#include "session/worker/session_job.h"
#include "tui/effects/effect_executor.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// One Anthropic-style streamed answer holding `json_text` (already escaped for JSON).
std::string answer_stream(const std::string& json_text)
{
    // `json_text` lands inside a JSON string on a single data line, so callers write a line break
    // as "\\n": backslash and n here, a real newline once the JSON is read. A raw newline would
    // split the data line, and an empty line is what ends an event.
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":\"m1\","
           "\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
           "{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\"" +
           json_text +
           "\"}}\n\n"
           "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":3}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// Builds the effect by its slot index, with the texts in the first list and the recap's number in
// the second. The texts have no names, so their order is what gives them meaning.
app::AppEffect start_recap(std::vector<std::string> texts, int64_t number)
{
    return app::AppEffect(std::in_place_index<app::EFFECT_START_RECAP>,
                          app::EffectSlot<app::EFFECT_START_RECAP>{std::move(texts), {number}, {}});
}

// Holds a UI state that permits the recap's thread, a registry whose connect is played by the
// test, and the channel the thread posts to. `asked` and `recorded.state` may be filled from that
// thread, so tests read them after result() has returned, or where no thread has run.
class RecapThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The turn, the model and the account are each required for the thread to start; a test
        // below takes them away one by one.
        state.turn_running = 1;
        state.current_model = "m1";
        state.current_account = "p/work";
        registry->connect = [this](std::string_view reference,
                                   std::string_view default_account) -> Result<session::TextConnection> {
            // Stored as strings, because the views passed in need not outlive the call.
            asked.emplace_back(reference, default_account);
            if (refusal)
                return std::unexpected(Error::invalid(*refusal));
            // The connection is built on `recorded`, so a request made through it takes its answer
            // from `recorded.state->streams` and leaves its body in `received`, where the tests
            // find it.
            auto connection = std::make_unique<agent::ProviderConnection>(agent::ProviderConnection{recorded});
            return session::TextConnection{"m1", "p/work",
                                           std::make_unique<agent::OwnedSessionProvider>(std::move(connection))};
        };
    }
    // With no `start` given, the code under test starts the thread in its own way. A test that
    // passes one can refuse the thread, or keep its body to run later or not at all.
    RecapServices services(RecapThreadStart start = {})
    {
        return RecapServices{registry, channel.second, std::move(start)};
    }
    // The one event the thread posts, waited for at most ten seconds.
    session::AppEventSideJobResult result()
    {
        std::optional<session::AppEvent> event = channel.first->pop_until(std::chrono::steady_clock::now() + 10s);
        // EXPECT is used since ASSERT can't stand in a function that returns a value. An empty
        // result goes back instead, so the caller's checks fail without reading an absent event.
        EXPECT_TRUE(event.has_value()) << "the recap thread posted nothing";
        if (!event)
            return {};
        const auto* posted = std::get_if<session::AppEventSideJobResult>(&*event);
        EXPECT_NE(posted, nullptr);
        return posted ? *posted : session::AppEventSideJobResult{};
    }

    app::AppState state;
    std::pair<std::shared_ptr<session::AppEventChannel>, session::AppEventSender> channel =
        session::app_event_channel();
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>();
    agent::RecordedAnswers recorded;
    std::optional<std::string> refusal;
    std::vector<std::pair<std::string, std::string>> asked;
    // The first three texts are the focus, the language and the context, and whatever follows is
    // the person's requests, two here. Four is the recap's number, which comes back in the posted
    // answer.
    const app::AppEffect effect =
        start_recap({"errors", "English", "Aim:\nfirst request: fix the parser\n", "fix the parser", "run the tests"}, 4);
};

TEST_F(RecapThread, TheEffectsTextsAreReadInTheirOrder)
{
    const std::optional<RecapAsk> ask = recap_ask_of(effect);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->focus, "errors");
    EXPECT_EQ(ask->language, "English");
    EXPECT_EQ(ask->context_text, "Aim:\nfirst request: fix the parser\n");
    EXPECT_EQ(ask->requests, (std::vector<std::string>{"fix the parser", "run the tests"}));
    EXPECT_EQ(ask->number, 4u);
    // Another kind of effect gives no ask at all, unlike a recap effect with no texts, which gives
    // the defaults.
    EXPECT_FALSE(recap_ask_of(app::EffectStopTurn{}));
    // A short effect keeps the defaults of what it leaves out.
    const std::optional<RecapAsk> bare = recap_ask_of(start_recap({}, 0));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->language, "English");
    EXPECT_TRUE(bare->requests.empty());
}

// Each case leaves the recap to the session worker: nothing starts and nothing is posted.
TEST_F(RecapThread, NothingStartsUnlessATurnRunsWithAModelAnAccountAndARegistry)
{
    struct Case {
        const char* name;
        std::function<void(app::AppState&, RecapServices&)> change;
    };
    const Case cases[] = {
        {"no turn runs: the worker is free", [](app::AppState& s, RecapServices&) { s.turn_running = 0; }},
        {"no model text", [](app::AppState& s, RecapServices&) { s.current_model.clear(); }},
        {"no account text", [](app::AppState& s, RecapServices&) { s.current_account.clear(); }},
        {"no registry", [](app::AppState&, RecapServices& r) { r.providers.reset(); }},
        {"no event sender", [](app::AppState&, RecapServices& r) { r.events.reset(); }},
    };
    // Each case starts from a fresh state with the three required values, so one case's change
    // can't hide the next one's.
    for (const Case& c : cases) {
        app::AppState changed;
        changed.turn_running = state.turn_running;
        changed.current_model = state.current_model;
        changed.current_account = state.current_account;
        bool started = false;
        // This start reports success, so a guard that let a case through would show twice: in
        // `started` and in the returned true.
        RecapServices given = services([&](std::string_view, std::move_only_function<void()>) -> Result<void> {
            started = true;
            return {};
        });
        c.change(changed, given);
        EXPECT_FALSE(spawn_recap_thread(given, changed, effect)) << c.name;
        EXPECT_FALSE(started) << c.name;
    }
    EXPECT_FALSE(spawn_recap_thread(services(), state, app::EffectStopTurn{})) << "another effect";
    // The channel and `asked` are shared by the cases above, so one look at the end covers them
    // together.
    EXPECT_FALSE(channel.first->try_pop().has_value());
    EXPECT_TRUE(asked.empty());
}

TEST_F(RecapThread, TheThreadAsksForTheSessionsModelAndPostsTheRecap)
{
    // The "HEADLINE:" line is split off into the answer's items as "Parser work", and the text
    // begins after the empty line with "Still on the tests".
    recorded.state->streams = {answer_stream("HEADLINE: Parser work\\n\\nStill on the tests\\n\\n- parser fixed")};
    ASSERT_TRUE(spawn_recap_thread(services(), state, effect));
    const session::AppEventSideJobResult posted = result();
    EXPECT_EQ(posted.job_kind, uint8_t(session::SessionJobKind::Recap));
    // The number of the effect comes back with the answer, which ties the post to the recap that
    // was asked for.
    EXPECT_EQ(posted.answer.request, 4u);
    EXPECT_FALSE(posted.answer.failed) << posted.answer.text;
    EXPECT_EQ(posted.answer.text, "Still on the tests\n\n- parser fixed");
    EXPECT_EQ(posted.answer.items, std::vector<std::string>{"Parser work"});
    ASSERT_EQ(asked.size(), 1u);
    // The reference is the state's model and account joined by "@", and the account is passed once
    // more as the default.
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"m1@p/work", "p/work"}));
    // Written from what the UI holds: the person's requests, the focus and the session's picture.
    ASSERT_EQ(recorded.state->received.size(), 1u);
    const std::string& body = recorded.state->received[0];
    EXPECT_NE(body.find("You write a brief, human-friendly recap"), std::string::npos) << body;
    // The body is searched as raw JSON, where a newline is still a backslash and an n, hence the
    // doubled backslashes. The requests are numbered from 1 in the order they had in the effect.
    EXPECT_NE(body.find("<user-messages>\\n1. fix the parser\\n2. run the tests\\n</user-messages>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<focus>\\nerrors\\n</focus>"), std::string::npos) << body;
    EXPECT_NE(body.find("Aim:\\nfirst request: fix the parser"), std::string::npos) << body;
    EXPECT_NE(body.find("\"model\":\"m1\""), std::string::npos) << body;
}

TEST_F(RecapThread, ARefusedConnectionIsTheRecapsFailure)
{
    // Set before the thread starts, because connect reads it there. The message must arrive in the
    // post unchanged.
    refusal = "no account p/work: sign in first";
    ASSERT_TRUE(spawn_recap_thread(services(), state, effect));
    const session::AppEventSideJobResult posted = result();
    EXPECT_TRUE(posted.answer.failed);
    EXPECT_EQ(posted.answer.text, "no account p/work: sign in first");
    EXPECT_EQ(posted.answer.request, 4u);
    EXPECT_TRUE(recorded.state->received.empty());
}

TEST_F(RecapThread, TheUisEndStopsTheRequestAndAGoneUiDropsThePost)
{
    // An answer is ready although none should be fetched: if the request were sent, the recap
    // would succeed with "late" and the checks below would fail.
    recorded.state->streams = {answer_stream("HEADLINE: late\\n\\nlate")};
    // The flag is raised before the thread starts, so the recap is already cancelled when it
    // begins; it still posts that as a failure.
    registry->closing->store(true);
    ASSERT_TRUE(spawn_recap_thread(services(), state, effect));
    const session::AppEventSideJobResult posted = result();
    EXPECT_TRUE(posted.answer.failed);
    EXPECT_EQ(posted.answer.text, "cancelled");
    EXPECT_TRUE(recorded.state->received.empty()) << "nothing was sent";

    // The UI has gone: the thread still ends after its one try to post.
    channel.first->close();
    // The body is caught instead of started and runs below on the test's own thread. A wait on the
    // closed channel would then hang the test, so body() returning is itself the check.
    std::move_only_function<void()> body;
    ASSERT_TRUE(spawn_recap_thread(services([&](std::string_view, std::move_only_function<void()> b) -> Result<void> {
                                       body = std::move(b);
                                       return {};
                                   }),
                                   state, effect));
    body();
}

TEST_F(RecapThread, TheThreadIsNamedAndARefusedThreadLeavesTheRecapToTheWorker)
{
    std::string name;
    std::move_only_function<void()> body;
    ASSERT_TRUE(spawn_recap_thread(services([&](std::string_view given, std::move_only_function<void()> b) -> Result<void> {
                                       name = std::string(given);
                                       body = std::move(b);
                                       return {};
                                   }),
                                   state, effect));
    EXPECT_EQ(name, "quarnel-recap");
    // At this point the body is held but has not run, so an empty `asked` shows that
    // spawn_recap_thread doesn't call connect itself. A slow look-up can't hold up its caller.
    EXPECT_TRUE(asked.empty()) << "the look-up is the thread's";
    // Drops the body unrun; the check at the end of the test then also covers this recap, which
    // must post nothing.
    body = nullptr;

    // EAGAIN is what pthread_create returns when the system has no room for another thread. The
    // false result is the caller's sign to give the recap to the worker.
    EXPECT_FALSE(spawn_recap_thread(services([](std::string_view, std::move_only_function<void()>) -> Result<void> {
                                        return std::unexpected(Error::from_errno("pthread_create", EAGAIN));
                                    }),
                                    state, effect));
    EXPECT_FALSE(channel.first->try_pop().has_value()) << "a refused thread is not reported";
}

TEST_F(RecapThread, TheRecapOfNothingFailsWithoutARequest)
{
    // The recorded answer would let a request succeed, so the error below has to come from the
    // check made before sending.
    recorded.state->streams = {answer_stream("HEADLINE: x\\n\\nx")};
    agent::ProviderConnection connection{recorded};
    agent::ConnectionSessionProvider provider(connection);
    RecapAsk ask;
    // A context of blanks alone, with no requests beside it, counts as nothing to recap.
    ask.context_text = " \n";
    // Called directly, without a thread or channel. The last argument is the stop flag; it is
    // false, so the failure can't be a cancellation.
    const std::expected<agent::Recap, std::string> recap =
        recap_request_run(provider, "m1", "p", ask, std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(recap);
    EXPECT_EQ(recap.error(), "recap: start a conversation first");
    EXPECT_TRUE(recorded.state->received.empty());
}

// The executor: while a turn runs the recap's thread uses the effect up; at rest the effect goes
// on to the worker-side routing.
TEST_F(RecapThread, TheExecutorUsesTheEffectUpOnlyWhenTheThreadStarted)
{
    recorded.state->streams = {answer_stream("HEADLINE: Parser work\\n\\nStill on the tests")};
    // The job function accepts what it is given, so a false `used_up` below doesn't come from a
    // refused job. `place` is built once while `state` changes later, so the executor has to read
    // the turn from `state` at each call.
    EffectPlace place{state, std::nullopt, [](session::SessionJob) { return true; }, std::chrono::steady_clock::now()};
    place.providers = registry;
    place.events = channel.second;
    EXPECT_TRUE(app_execute_effect(place, effect).used_up);
    // Takes the thread's one event off the channel, which leaves it empty for the last check.
    EXPECT_EQ(result().answer.text, "Still on the tests");

    state.turn_running = 0;
    EXPECT_FALSE(app_execute_effect(place, effect).used_up);
    // The other way round: a turn runs again but there is no registry, so the thread can't start
    // and the effect must go on.
    place.providers.reset();
    state.turn_running = 1;
    EXPECT_FALSE(app_execute_effect(place, effect).used_up);
    // Waits 50 ms instead of looking once, since a thread started by mistake would need a moment
    // before its post arrives.
    EXPECT_FALSE(channel.first->pop_until(std::chrono::steady_clock::now() + 50ms).has_value());
}

} // namespace
} // namespace quarnel::tui
