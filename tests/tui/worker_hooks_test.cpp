// The UI's link to its session worker: a turn effect reaches the worker on the UI's channel and
// its end comes back to the transcript; `!` commands come back as their job's end; a stop ends
// the worker in time; without an installed worker the effects stay with the rest of the UI.
#include "session/app_event.h"
#include "session/run/setup/run_session.h"
#include "session/worker/session_worker.h"
#include "session/worker/side_question_thread.h"
#include "tui/recap_thread.h"
#include "tui/terminal_detect.h"
#include "tui/worker_hooks.h"
#include "app/app_effect.h"

#include "app/apply_event.h"
#include "session/host_services.h"
#include "accounts/credentials/providers.h"
#include "tui/main_loop.h"
#include "tui/session_jobs.h"
#include "keys/grey_tail.h"
#include "app/models/model_switch.h"
#include "app/worker_results.h"

#include <gtest/gtest.h>

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

struct WorkerSenderReset {
    ~WorkerSenderReset() { session::host_event_sender_store(std::nullopt); }
};

std::unique_ptr<UiContext> worker_test_ui()
{
    TuiStartParams params;
    params.fullscreen = false;
    return terminal_detect(params, 60, 12, [](std::string_view) { return std::nullopt; });
}

// Stops the worker as the program does at its end; the journal's closing notice, if any.
std::optional<std::string> worker_stop_notice(UiContext& ui)
{
    std::optional<session::WorkerResult> result = tui_worker_stop_result(ui);
    return result ? result->closing_notice : std::nullopt;
}

// Applies the channel's events until one of `kind` was applied (five seconds at most).
bool worker_apply_until(UiContext& ui, session::AppEventChannel& channel, session::AppEventKind kind)
{
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::optional<session::AppEvent> event = channel.pop_until(until)) {
        const session::AppEventKind seen = session::app_event_kind(*event);
        tui_apply_one(ui, std::move(*event), std::chrono::steady_clock::now());
        if (seen == kind)
            return true;
    }
    return false;
}

bool worker_transcript_has(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(WorkerHooks, ATurnGoesToTheWorkerAndItsEndComesBackToTheTranscript)
{
    WorkerSenderReset reset;
    auto [channel, sender] = session::app_event_channel();
    session::host_event_sender_store(sender.clone());
    std::unique_ptr<UiContext> ui = worker_test_ui();
    tui_hooks_install(*ui);
    // A session without a model: the turn ends with the reason.
    session::RunSession session;
    tui_worker_install(*ui, session, std::filesystem::current_path());

    app::AppHooks& hooks = app::app_hooks(ui->app);
    ASSERT_TRUE(hooks.turn_begin);
    const app::TurnJob job = hooks.turn_begin(*ui->app.state, "fix the build", {});
    EXPECT_EQ(job.message, "fix the build");
    ui->app.state->turn_running = 1;
    // The turn's start echoes the person's message in its band.
    ASSERT_TRUE(tui_worker_effect(*ui, app::EffectStartTurn{job}));
    EXPECT_TRUE(worker_transcript_has(*ui->app.state, "\xE2\x96\x8C "));
    EXPECT_TRUE(worker_transcript_has(*ui->app.state, "fix the build"));
    ASSERT_TRUE(worker_apply_until(*ui, *channel, session::AppEventKind::TurnErrored));
    EXPECT_TRUE(worker_transcript_has(*ui->app.state, "the session's model: not available yet"));
    EXPECT_EQ(ui->app.state->turn_running, 0);

    // The person's command runs on the worker; its end comes back as the job's end.
    ASSERT_TRUE(tui_worker_effect(*ui, app::EffectRunShellCommand{"echo from-the-shell"}));
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::optional<session::AppEvent> done;
    while ((done = channel->pop_until(until)) && session::app_event_kind(*done) != session::AppEventKind::ShellCommandDone) {
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(std::get<session::AppEventShellCommandDone>(*done).command, "from-the-shell\n");

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(worker_stop_notice(*ui), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, WORKER_STOP_LIMIT);
    // Stopped: the effects are no longer the worker's.
    EXPECT_FALSE(tui_worker_effect(*ui, app::EffectStopTurn{}));
}

TEST(WorkerHooks, AnUnavailableProviderSendsNoTurn)
{
    WorkerSenderReset reset;
    auto [channel, sender] = session::app_event_channel();
    session::host_event_sender_store(sender.clone());
    std::unique_ptr<UiContext> ui = worker_test_ui();
    tui_hooks_install(*ui);
    session::RunSession session;
    tui_worker_install(*ui, session, std::filesystem::current_path());
    app::AppState& state = *ui->app.state;
    state.unavailable_provider_note = "openai: no key stored: quarnel login openai";

    const app::TurnJob job = app::app_hooks(ui->app).turn_begin(state, "fix the build", {});
    state.turn_running = 1;
    ASSERT_TRUE(tui_worker_effect(*ui, app::EffectStartTurn{job}));
    // Nothing reached the worker: no echo, the reason shown, the message back in the input line.
    EXPECT_FALSE(worker_transcript_has(state, "fix the build"));
    EXPECT_EQ(state.turn_running, 0);
    EXPECT_EQ(state.input.text, "fix the build");
    EXPECT_TRUE(worker_transcript_has(state, "openai: no key stored: quarnel login openai"));
    // No turn ran on the worker: nothing of a turn comes back.
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::optional<session::AppEvent> event = channel->pop_until(until)) {
        const session::AppEventKind kind = session::app_event_kind(*event);
        EXPECT_NE(kind, session::AppEventKind::TurnErrored);
        EXPECT_NE(kind, session::AppEventKind::TurnFinished);
    }
    worker_stop_notice(*ui);
}

TEST(WorkerHooks, TheRoleAndTheAdvisorGoThroughTheWorker)
{
    WorkerSenderReset reset;
    auto [channel, sender] = session::app_event_channel();
    session::host_event_sender_store(sender.clone());
    std::unique_ptr<UiContext> ui = worker_test_ui();
    tui_hooks_install(*ui);
    session::RunSession session;
    tui_worker_install(*ui, session, std::filesystem::current_path());

    // A session kept in no journal: the role applies in this window, and the person is told.
    ASSERT_TRUE(tui_session_role(*ui, std::string("Be brief.")));
    ASSERT_TRUE(worker_apply_until(*ui, *channel, session::AppEventKind::RoleDraftReady));
    EXPECT_EQ(ui->app.state->role_state.role_text, "Be brief.");
    EXPECT_TRUE(worker_transcript_has(*ui->app.state, "role kept only in this window"));

    // No advisor is connected yet: its answer says so, for the request asked.
    ASSERT_TRUE(tui_advisor_ask(*ui, 4, "is this right?", "gpt", 0));
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::optional<session::AppEvent> answer;
    while ((answer = channel->pop_until(until)) && session::app_event_kind(*answer) != session::AppEventKind::AdvisorAnswer) {
    }
    ASSERT_TRUE(answer);
    const auto& advice = std::get<session::AppEventAdvisorAnswer>(*answer);
    EXPECT_TRUE(advice.failed);
    EXPECT_EQ(advice.request.request, 4u);
    EXPECT_EQ(advice.text, "the advisor: not available yet");

    // A side question: the session has no provider, so the worker hands the thread the reason in
    // place of its conversation, and the failure comes back for the question's number.
    ASSERT_TRUE(tui_side_question_ask(*ui, {"what was that?", 11}));
    std::optional<session::AppEvent> side;
    while ((side = channel->pop_until(until + 5s)) && session::app_event_kind(*side) != session::AppEventKind::SideAnswer) {
    }
    ASSERT_TRUE(side);
    const auto& failed = std::get<session::AppEventSideAnswer>(*side);
    EXPECT_EQ(failed.step, session::SIDE_STEP_FAILED);
    EXPECT_EQ(failed.answer.request, 11u);
    EXPECT_EQ(failed.answer.text, "the session's model: not available yet");
    // The worker ends in time although the side thread held a way to it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(worker_stop_notice(*ui), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, WORKER_STOP_LIMIT);
}

TEST(WorkerHooks, TheAnswerTextBecomesTranscriptLinesAsItsLinesEnd)
{
    std::unique_ptr<UiContext> ui = worker_test_ui();
    session::RunSession session;
    tui_worker_install(*ui, session, std::filesystem::current_path());
    app::AppHooks& hooks = app::app_hooks(ui->app);
    ASSERT_TRUE(hooks.stream_event_apply);
    app::AppState& state = *ui->app.state;
    const auto now = std::chrono::steady_clock::now();
    hooks.stream_event_apply(state, {session::TURN_STREAM_TEXT, "first li", {}}, now);
    EXPECT_FALSE(worker_transcript_has(state, "first"));
    hooks.stream_event_apply(state, {session::TURN_STREAM_TEXT, "ne\nsecond \x1b[31mline", {}}, now);
    EXPECT_TRUE(worker_transcript_has(state, "first line"));
    EXPECT_FALSE(worker_transcript_has(state, "second"));
    // The step's end keeps the answer open; the turn's end completes it, and what the model sent
    // is made terminal-safe.
    hooks.stream_event_apply(state, {session::TURN_STREAM_USAGE, "", {}}, now);
    EXPECT_FALSE(state.live_answer.empty());
    EXPECT_TRUE(tui_worker_effect(*ui, app::EffectTurnEnded{}));
    EXPECT_TRUE(state.live_answer.empty());
    EXPECT_FALSE(worker_transcript_has(state, "\x1b[31m"));
    EXPECT_TRUE(worker_transcript_has(state, "second"));
    EXPECT_EQ(worker_stop_notice(*ui), std::nullopt);
}

session::AppEventWorkerUpdate stash_update(std::string text, std::vector<std::string> files)
{
    session::AppEventWorkerUpdate update;
    update.kind = session::WorkerUpdateKind::StashRestored;
    update.text = std::move(text);
    update.items = std::move(files);
    return update;
}

// A resumed session's stash: kept as the stash when none is held; the same one held changes
// nothing; a different one held stays, and the session's goes into the input after what is typed
// (its pastes written out), its files among the attachments once, with a notice.
TEST(WorkerHooks, AResumedSessionsStashIsKeptOrPutIntoTheInput)
{
    std::unique_ptr<UiContext> ui = worker_test_ui();
    tui_hooks_install(*ui);
    session::RunSession session;
    tui_worker_install(*ui, session, std::filesystem::current_path());
    app::AppState& state = *ui->app.state;
    const auto apply = [&](session::AppEventWorkerUpdate update) {
        tui_apply_one(*ui, std::move(update), std::chrono::steady_clock::now());
    };

    apply(stash_update("", {}));
    EXPECT_FALSE(state.stash) << "nothing kept, nothing made";
    apply(stash_update("half a thought", {"/w/a.png"}));
    ASSERT_TRUE(state.stash);
    EXPECT_EQ(state.stash->text, "half a thought");
    EXPECT_EQ(state.stash->cursor, 14u);
    EXPECT_EQ(state.stash->extra_parts, (std::vector<std::pair<std::string, uint8_t>>{{"/w/a.png", 0}}));
    EXPECT_TRUE(state.input.text.empty());

    // The same stash again (a restart's, back from the journal): nothing moves, nothing is said.
    const size_t lines = state.transcript.size();
    apply(stash_update("half a thought", {"/w/a.png"}));
    EXPECT_EQ(state.stash->text, "half a thought");
    EXPECT_TRUE(state.input.text.empty());
    EXPECT_EQ(state.transcript.size(), lines);

    // Another session's stash while this one is held and words are typed with a paste in them.
    keys::line_editor_set_text(state, "typed [paste 1]");
    state.input.pastes = {{"[paste 1]", "pasted text"}};
    state.attachments = {"/w/b.png"};
    apply(stash_update("other words", {"/w/b.png", "/w/c.txt"}));
    EXPECT_EQ(state.stash->text, "half a thought") << "the held stash stays";
    EXPECT_EQ(state.input.text, "typed pasted text\n\nother words");
    EXPECT_EQ(state.attachments, (std::vector<std::string>{"/w/b.png", "/w/c.txt"}));
    EXPECT_TRUE(worker_transcript_has(state, "this session's stash is in the input"));
}

// A resumed session's status line is the work cycle's phase; none clears it.
TEST(WorkerHooks, AResumedSessionsStatusLineIsTheCyclesPhase)
{
    std::unique_ptr<UiContext> ui = worker_test_ui();
    tui_hooks_install(*ui);
    session::RunSession session;
    tui_worker_install(*ui, session, std::filesystem::current_path());
    app::AppState& state = *ui->app.state;
    session::AppEventWorkerUpdate update;
    update.kind = session::WorkerUpdateKind::CycleReport;
    update.cycle = session::CycleReport{"judging", std::nullopt, "the goal", "", 2, {1, 0, 0}};
    tui_apply_one(*ui, update, std::chrono::steady_clock::now());
    EXPECT_EQ(state.cycle_state.phase, 4);
    EXPECT_TRUE(state.cycle_state.phase_reported);
    EXPECT_EQ(state.cycle_state.proposed_goal, "the goal");
    EXPECT_EQ(state.cycle_state.repair_rounds, 2u);
    update.cycle.reset();
    tui_apply_one(*ui, update, std::chrono::steady_clock::now());
    EXPECT_EQ(state.cycle_state.phase, 0);
    EXPECT_FALSE(state.cycle_state.phase_reported);
    EXPECT_FALSE(state.cycle_state.proposed_goal.has_value());
}

TEST(WorkerHooks, AModelSwitchGoesToTheWorkerAndItsAnswerChangesTheUIsModel)
{
    WorkerSenderReset reset;
    auto [channel, sender] = session::app_event_channel();
    session::host_event_sender_store(sender.clone());
    std::unique_ptr<UiContext> ui = worker_test_ui();
    tui_hooks_install(*ui);
    session::RunSession session;
    tui_worker_install(*ui, session, std::filesystem::current_path());
    app::AppState& state = *ui->app.state;

    Result<state::ModelRef> ref = state::model_ref_parse("m2");
    ASSERT_TRUE(ref);
    app::UiAction action = app::app_switch_model(state, std::move(*ref));
    ASSERT_EQ(state.switches_in_flight, 1);
    const app::AppEffect effect = app::worker_action_effect(state, std::move(action));
    ASSERT_TRUE(std::holds_alternative<app::EffectSwitchModel>(effect));
    ASSERT_TRUE(tui_worker_effect(*ui, effect)) << "the worker takes the switch";
    EXPECT_NE(state.current_model, "m2") << "the UI's model changes only with the worker's answer";
    ASSERT_TRUE(worker_apply_until(*ui, *channel, session::AppEventKind::WorkDone));
    EXPECT_EQ(state.current_model, "m2");
    EXPECT_EQ(state.switches_in_flight, 0);
    EXPECT_TRUE(worker_transcript_has(state, "the session goes on with m2"));
    worker_stop_notice(*ui);
}

TEST(WorkerHooks, WithoutAWorkerTheEffectsAreNotTaken)
{
    std::unique_ptr<UiContext> ui = worker_test_ui();
    EXPECT_FALSE(tui_worker_effect(*ui, app::EffectStartTurn{}));
    EXPECT_EQ(worker_stop_notice(*ui), std::nullopt);
}

// The run's connections for the threads that cannot wait for the worker (the recap while a turn
// runs): there only when the session has a model, and told to stop when the UI ends.
TEST(WorkerHooks, TheRunsProviderRegistryIsThereWithAModelAndStopsWithTheUi)
{
    WorkerSenderReset reset;
    auto [channel, sender] = session::app_event_channel();
    session::host_event_sender_store(sender.clone());
    std::unique_ptr<UiContext> bare_ui = worker_test_ui();
    session::RunSession bare;
    tui_worker_install(*bare_ui, bare, std::filesystem::current_path());
    EXPECT_EQ(tui_provider_registry(*bare_ui), nullptr) << "no model: nothing to connect to";
    EXPECT_EQ(worker_stop_notice(*bare_ui), std::nullopt);

    std::unique_ptr<UiContext> ui = worker_test_ui();
    session::RunSession session;
    session::RunTarget target;
    target.account = state::AccountAddress{"openai", std::nullopt};
    target.model = "test-model";
    target.provider = accounts::provider_find("openai");
    ASSERT_NE(target.provider, nullptr);
    session.target = std::make_shared<const session::RunTarget>(target);
    tui_worker_install(*ui, session, std::filesystem::current_path());
    const std::shared_ptr<ProviderRegistry> registry = tui_provider_registry(*ui);
    ASSERT_NE(registry, nullptr);
    EXPECT_TRUE(registry->connect);
    EXPECT_FALSE(registry->closing->load());
    EXPECT_EQ(worker_stop_notice(*ui), std::nullopt);
    EXPECT_TRUE(registry->closing->load()) << "a request still in flight stops";
    EXPECT_EQ(tui_provider_registry(*ui), nullptr);
}

} // namespace
} // namespace quarnel::tui
