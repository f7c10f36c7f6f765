// The planning worker's threads: jobs cross the forwarding thread and the worker and come back as
// the UI's events, a prediction overtaken by a newer one answers empty, the stop ends a request in
// flight, and through the run's connections a local scripted provider answers a prediction and a
// terminal title.
#include "session/app_event.h"
#include "tui/planning_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/run/connect/role_connection.h"
#include "state/env_source.h"
#include "state/models/account_address.h"
#include "tests/agent/planning/scripted_side_provider.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"
#include "tui/recap_thread.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// The serial comes back as the `request` of the answer, which is how a test tells one prediction's
// result from another's.
agent::PlanningJob prediction_job(std::string typed, int32_t serial)
{
    agent::PlanningJob job;
    job.model_ref = "test-model@openai";
    job.typed = std::move(typed);
    job.serial = serial;
    return job;
}

// A title job carries its material in `recent` and has no typed text. The serial keeps its
// default, so tests recognise the result by its job kind.
agent::PlanningJob title_job()
{
    agent::PlanningJob job;
    job.model_ref = "test-model@openai";
    job.title = true;
    job.recent = "person: please fix the parser";
    return job;
}

// The next event, waited for at most ten seconds.
std::optional<session::AppEvent> planning_next_event(session::AppEventChannel& channel)
{
    // The deadline turns a lost event into an empty optional, so the caller's ASSERT_TRUE fails
    // instead of the test hanging.
    return channel.pop_until(std::chrono::steady_clock::now() + 10s);
}

// Runs each row of the table through `planning_result_event` directly, with no threads, and
// compares the event's kind and then its answer field by field.
TEST(PlanningThreads, EachResultComesAsTheUisEventOfItsKind)
{
    using E = session::AppEventKind;
    // `job_kind` is compared for side-job events alone, and `answer` is not looked at for a
    // notice, so rows of other kinds may leave them at their defaults.
    struct Case {
        agent::PlanningResult result;
        E kind;
        uint8_t job_kind = 0;
        session::RequestAnswer answer;
    };
    // Title, ready card and failed card share one event kind and differ by `job_kind`. For a
    // commit text the leading bool picks the event: `{true, "timed out", 4, true}` becomes a pull
    // request result with request 4, failed, text "timed out".
    const Case cases[] = {
        {agent::PlanningNotice{"suggestions: refused (0.1 s)"}, E::Notice},
        {agent::PlanningTitle{"parser fixes"}, E::SideJobResult, session::SIDE_JOB_TERMINAL_TITLE, {0, false, "parser fixes", {}}},
        {agent::PlanningNoteCardReady{{"T", "B", "body"}, 9}, E::SideJobResult, session::SIDE_JOB_NOTE_CARD,
         {9, false, "body", {"T", "B"}}},
        {agent::PlanningNoteCardFailed{10}, E::SideJobResult, session::SIDE_JOB_NOTE_CARD, {10, true, "", {}}},
        {agent::PlanningCommitText{false, "fix: it", 3, false}, E::CommitMessageResult, 0, {3, false, "fix: it", {}}},
        {agent::PlanningCommitText{true, "timed out", 4, true}, E::PullRequestTextResult, 0, {4, true, "timed out", {}}},
        {agent::PlanningPrediction{"er tests", 7}, E::SuggestionResult, 0, {7, false, "er tests", {}}},
    };
    for (const Case& c : cases) {
        const session::AppEvent event = planning_result_event(c.result);
        // Fatal on purpose: the branches below pick the answer by the event's alternative, and the
        // last one takes whatever is left to be a notice.
        ASSERT_EQ(session::app_event_kind(event), c.kind);
        const session::RequestAnswer* answer = nullptr;
        if (const auto* side = std::get_if<session::AppEventSideJobResult>(&event)) {
            EXPECT_EQ(side->job_kind, c.job_kind);
            answer = &side->answer;
        } else if (const auto* commit = std::get_if<session::AppEventCommitMessageResult>(&event)) {
            answer = &commit->answer;
        } else if (const auto* pull = std::get_if<session::AppEventPullRequestTextResult>(&event)) {
            answer = &pull->answer;
        } else if (const auto* suggestion = std::get_if<session::AppEventSuggestionResult>(&event)) {
            answer = &suggestion->answer;
        } else {
            EXPECT_EQ(std::get<session::AppEventNotice>(event).text, "suggestions: refused (0.1 s)");
            // A notice has no RequestAnswer, so `answer` is still null here and must not reach the
            // comparisons below.
            continue;
        }
        EXPECT_EQ(answer->request, c.answer.request);
        EXPECT_EQ(answer->failed, c.answer.failed);
        EXPECT_EQ(answer->text, c.answer.text);
        EXPECT_EQ(answer->items, c.answer.items);
    }
}

// Connections whose requests wait until the test lets them go, or until they are stopped.
struct HeldFactory {
    // The counter and the release flag are shared pointers because the test's thread and the
    // sending thread both use them, and the lambdas keep them alive on their own.
    std::shared_ptr<std::atomic<int>> sends = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    // Copied when `factory()` is called, so set it before that; a later change does not reach the
    // connections.
    std::string answer;

    // Each call of the returned function builds a new provider with one scripted answer, so every
    // request starts with its own answer and its own cancel flags.
    agent::ProviderFactory factory()
    {
        return [sends = sends, release = release, answer = answer](std::string_view ref)
                   -> std::expected<agent::ProvidedModel, std::string> {
            auto provider = std::make_unique<test::ScriptedSideProvider>();
            provider->answers = {{answer}};
            // The hook is stored in the provider it points to, so it needs a raw pointer. Moving
            // the unique_ptr into the ProvidedModel below leaves the object at the same address.
            test::ScriptedSideProvider* raw = provider.get();
            provider->during_send = [sends, release, raw] {
                // Counted before the wait, so a test that sees the count rise knows the request is
                // being held.
                ++*sends;
                const auto deadline = std::chrono::steady_clock::now() + 20s;
                // Three ways out: the test's release, the request's own cancel flag (which may be
                // null, hence the check), or 20 seconds, so a broken test still ends.
                while (!release->load() && !(raw->cancel_flags.back() && raw->cancel_flags.back()->load()) &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
            };
            // The model's name is the part before the '@': "test-model@openai" gives "test-model".
            // A ref without '@' is kept whole, as substr accepts npos as a length.
            return agent::ProvidedModel{std::string(ref.substr(0, ref.find('@'))), std::move(provider), "openai"};
        };
    }
};

TEST(PlanningThreads, ANewerPredictionStopsTheOneInFlightWhichAnswersEmpty)
{
    auto [channel, sender] = session::app_event_channel();
    HeldFactory held;
    held.answer = "fix the parser";
    PlanningThreads threads = planning_threads_start(PlanningHandles{sender.clone(), held.factory()});
    ASSERT_TRUE(threads.sender.send(prediction_job("fix the pars", 1)));
    // The first request must be held in its send before the second job goes out; otherwise the
    // second could arrive before there is anything in flight to stop.
    ASSERT_TRUE(test::TmuxQuarnel::wait_for([&] { return held.sends->load() == 1; }, 10s));
    // The second one raises the flag the first request was given; it then runs and answers.
    ASSERT_TRUE(threads.sender.send(prediction_job("fix the parse", 2)));
    // `release` is still false and the hold lasts 20 seconds against the 10 waited here, so an
    // event in time means the cancel flag ended the first request.
    std::optional<session::AppEvent> first = planning_next_event(*channel);
    ASSERT_TRUE(first);
    const auto& stale = std::get<session::AppEventSuggestionResult>(*first).answer;
    EXPECT_EQ(stale.request, 1u);
    EXPECT_EQ(stale.text, "");
    held.release->store(true);
    std::optional<session::AppEvent> second = planning_next_event(*channel);
    ASSERT_TRUE(second);
    const auto& fresh = std::get<session::AppEventSuggestionResult>(*second).answer;
    EXPECT_EQ(fresh.request, 2u);
    // The model repeated the line: "fix the parser" for the typed "fix the parse". The repeated
    // beginning is cut off and "r" is left to append.
    EXPECT_EQ(fresh.text, "r");
    planning_threads_stop(threads);
    // Once stopped, the sender refuses jobs by returning false.
    EXPECT_FALSE(threads.sender.send(prediction_job("x", 3)));
}

TEST(PlanningThreads, TheStopEndsARequestInFlightAndASecondStopDoesNothing)
{
    auto [channel, sender] = session::app_event_channel();
    HeldFactory held;
    held.answer = "never";
    PlanningThreads threads = planning_threads_start(PlanningHandles{sender.clone(), held.factory()});
    agent::PlanningJob commit;
    commit.model_ref = "m@openai";
    commit.material = "diff";
    ASSERT_TRUE(threads.sender.send(commit));
    ASSERT_TRUE(test::TmuxQuarnel::wait_for([&] { return held.sends->load() == 1; }, 10s));
    const auto started = std::chrono::steady_clock::now();
    planning_threads_stop(threads);
    // `release` is never set here, so an uncancelled request would hold for about 20 seconds; a
    // stop under 15 shows that it was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "the stop waited for the request's own end";
    planning_threads_stop(threads);
}

// A null factory must still produce a failed answer with the job's serial, so that whoever asked
// is not left waiting.
TEST(PlanningThreads, WithoutModelsEveryRequestSaysTheyAreNotAvailableYet)
{
    auto [channel, sender] = session::app_event_channel();
    PlanningThreads threads = planning_threads_start(PlanningHandles{sender.clone(), nullptr});
    agent::PlanningJob commit;
    commit.model_ref = "m@openai";
    commit.material = "diff";
    commit.serial = 5;
    ASSERT_TRUE(threads.sender.send(commit));
    std::optional<session::AppEvent> event = planning_next_event(*channel);
    ASSERT_TRUE(event);
    const auto& answer = std::get<session::AppEventCommitMessageResult>(*event).answer;
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.text, "the planning models: not available yet");
    EXPECT_EQ(answer.request, 5u);
    planning_threads_stop(threads);
}

TEST(PlanningThreads, AScriptedProviderAnswersAPredictionAndATitleOverTheRunsConnections)
{
    test::TmuxTestProvider provider(R"([{"text": "parser and run the tests"},
                                        {"title": true, "text": "\u00abfixing the parser.\u00bb"}])");
    test::TempDir home;
    // Home and config directory point into the temporary directory, so the settings of the machine
    // running the test play no part.
    auto env = std::make_shared<state::InjectedEnv>(state::InjectedEnv::Vars{
        {"OPENAI_API_KEY", "sk-test-1"},
        {"HOME", home.path().string()},
        {"QUARNEL_CONFIG_DIR", (home.path() / "config").string()},
    });
    auto registry = std::make_shared<ProviderRegistry>();
    // The run's custom address for its account, as `QUARNEL_BASE_URL` gives it.
    Result<state::AccountAddress> account = state::account_address_parse("openai");
    ASSERT_TRUE(account);
    // Set before the threads start, since the factory handed to them reaches the provider through
    // this registry.
    registry->connect = session::text_connect(env, session::AddressOverride{*account, provider.url()});
    auto [channel, sender] = session::app_event_channel();
    PlanningThreads threads =
        planning_threads_start(PlanningHandles{sender.clone(), planning_provider_factory(registry, "openai")});
    ASSERT_TRUE(threads.sender.send(prediction_job("fix the ", 11)));
    std::optional<session::AppEvent> predicted = planning_next_event(*channel);
    ASSERT_TRUE(predicted);
    const auto* suggestion = std::get_if<session::AppEventSuggestionResult>(&*predicted);
    // A refused suggestion arrives as a notice, whose text then explains the failure.
    ASSERT_TRUE(suggestion) << std::get<session::AppEventNotice>(*predicted).text;
    EXPECT_EQ(suggestion->answer.request, 11u);
    EXPECT_EQ(suggestion->answer.text, "parser and run the tests");
    // Sent after the prediction's event was taken, so the next event can be matched to the title.
    ASSERT_TRUE(threads.sender.send(title_job()));
    std::optional<session::AppEvent> titled = planning_next_event(*channel);
    ASSERT_TRUE(titled);
    const auto* title = std::get_if<session::AppEventSideJobResult>(&*titled);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->job_kind, session::SIDE_JOB_TERMINAL_TITLE);
    // The scripted reply is wrapped in guillemets and ends with a full stop; both are stripped.
    EXPECT_EQ(title->answer.text, "fixing the parser");
    planning_threads_stop(threads);
    const std::string log = provider.log();
    EXPECT_NE(log.find("You predict the message a person is about to send"), std::string::npos) << log;
    EXPECT_NE(log.find("<typed>fix the </typed>"), std::string::npos) << log;
    EXPECT_NE(log.find("\"max_tokens\": 64"), std::string::npos) << log;
    // The title request is logged apart by the provider.
    const std::string titles = provider.titles_log();
    EXPECT_NE(titles.find("You name what a coding session with an agent is doing right now"), std::string::npos) << titles;
    // The log holds the request as JSON, so a line break in the prompt appears as a backslash and
    // an n, which the doubled backslashes match.
    EXPECT_NE(titles.find("<recent>\\nperson: please fix the parser\\n</recent>"), std::string::npos) << titles;
}

} // namespace
} // namespace quarnel::tui
