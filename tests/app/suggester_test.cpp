// The suggester on the UI thread: the job a pause in typing asks for, the waiting dots, the
// prediction applied only for the newest request, the planning worker's title and the /ship drafts.
#include <gtest/gtest.h>

#include "app/ship_run_state.h"
#include "app/suggester.h"
#include "app_fixture.h"
#include "session/app_event.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;

// Sets up what a suggestion needs: colours on, a model in the settings, an account, and the cursor
// at the end of the typed text. Tests then take one of these away.
void suggester_ready(AppFixture& f, std::string_view typed)
{
    AppState& state = f.state();
    state.theme.reset = "\x1b[0m";
    state.settings.suggestions = "small-model";
    state.current_account = "openai";
    state.input.text = std::string(typed);
    state.input.cursor = state.input.text.size();
}

TEST(Suggester, APassedPauseAsksForTheInputAsItIsWithTheLastTwelvePrompts)
{
    AppFixture f;
    suggester_ready(f, "fix the pars");
    AppState& state = f.state();
    // Fourteen prompts, so that the two oldest fall outside the twelve that are sent and the job
    // begins with "prompt 3".
    for (int i = 1; i <= 14; ++i)
        state.input.history.push_back("prompt " + std::to_string(i));
    state.settings.suggestions_effort = ai::EffortLevel::Low;
    state.input_keys.suggester_deadline = f.now + 500ms;
    EXPECT_FALSE(suggester_job_due(state, f.now)) << "before the pause has passed";
    state.input_keys.suggester_ask_now = true;
    std::optional<agent::PlanningJob> job = suggester_job_due(state, f.now + 500ms);
    ASSERT_TRUE(job);
    // The setting names a model without an account, so the current account is added after the "@".
    EXPECT_EQ(job->model_ref, "small-model@openai");
    EXPECT_EQ(job->typed, "fix the pars");
    ASSERT_EQ(job->earlier.size(), 12u);
    EXPECT_EQ(job->earlier.front(), "prompt 3");
    EXPECT_EQ(job->earlier.back(), "prompt 14");
    EXPECT_TRUE(job->explain) << "asked by hand";
    EXPECT_EQ(job->effort, ai::EffortLevel::Low);
    // Each job takes the next number. The answer brings it back, and that is how a late one is
    // told from the newest.
    EXPECT_EQ(job->serial, 1);
    EXPECT_FALSE(job->title);
    EXPECT_FALSE(job->material);
    // Taking the job disarms the pause and the request by hand, so one pause asks only once. The
    // text and time are kept to judge the answer and the dots by.
    EXPECT_FALSE(state.input_keys.suggester_deadline);
    EXPECT_FALSE(state.input_keys.suggester_ask_now);
    EXPECT_EQ(state.input_keys.suggester_asked, "fix the pars");
    EXPECT_EQ(state.input_keys.suggester_request_at, f.now + 500ms);
    // An account named in the setting is kept; no suggester disarms without a job.
    state.settings.suggestions = "m@mistral";
    // ask_now was cleared by the first job, so this one comes from the pause alone and does not
    // explain.
    state.input_keys.suggester_deadline = f.now;
    job = suggester_job_due(state, f.now + 1s);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->model_ref, "m@mistral");
    EXPECT_EQ(job->serial, 2);
    EXPECT_FALSE(job->explain);
    state.settings.suggestions.reset();
    state.input_keys.suggester_deadline = f.now;
    EXPECT_FALSE(suggester_job_due(state, f.now + 2s));
    EXPECT_FALSE(state.input_keys.suggester_deadline);
}

TEST(Suggester, TheDotsShowWhileTheRequestIsAwaitedForTheTypedText)
{
    struct Case {
        const char* name;
        std::function<void(AppState&)> change;
        Instant::duration age;
        bool waiting;
    };
    // The dots need a recent request, a cursor at the end and text that still begins with what was
    // asked for. "fix the parse" continues "fix the pars" and goes on waiting; "other" does not.
    // Its cursor is set to 5, the end of the word, so that the text alone is the cause.
    const Case cases[] = {
        {"just asked", [](AppState&) {}, 100ms, true},
        {"typed on", [](AppState& s) { s.input.text += "e"; s.input.cursor = s.input.text.size(); }, 100ms, true},
        {"nine seconds old", [](AppState&) {}, 9s, false},
        {"answered", [](AppState& s) { s.input_keys.suggester_request_at.reset(); }, 100ms, false},
        {"input changed", [](AppState& s) { s.input.text = "other"; s.input.cursor = 5; }, 100ms, false},
        {"cursor moved back", [](AppState& s) { s.input.cursor = 1; }, 100ms, false},
        {"colours off", [](AppState& s) { s.theme.reset.clear(); }, 100ms, false},
        {"a tail extends the input", [](AppState& s) { s.input_keys.grey_tail = "fix the parser"; }, 100ms, false},
    };
    for (const Case& c : cases) {
        AppFixture f;
        suggester_ready(f, "fix the pars");
        // Writes the request in by hand, as if it had just been sent for this text.
        f.state().input_keys.suggester_request_prefix = "fix the pars";
        f.state().input_keys.suggester_request_at = f.now;
        c.change(f.state());
        EXPECT_EQ(suggester_waiting(f.state(), f.now + c.age), c.waiting) << c.name;
    }
}

TEST(Suggester, OnlyTheNewestPredictionIsAppliedAndBecomesTheSuggestersText)
{
    AppFixture f;
    suggester_ready(f, "fix the pars");
    InputKeysState& keys = f.state().input_keys;
    // Request 2 is the newest, so the answer numbered 1 below is late.
    keys.suggester_serial = 2;
    keys.suggester_request_prefix = "fix the pars";
    keys.suggester_request_at = f.now;
    int refreshed = 0;
    // Counts the refreshes of the grey tail, which must follow an applied prediction and not a
    // dropped one.
    app_hooks(f.ctx).grey_tail_refresh = [&](AppState&, Instant) { ++refreshed; };
    f.apply(session::AppEventSuggestionResult{{1, false, "er and tests", {}}});
    EXPECT_EQ(keys.suggester_text, "");
    EXPECT_TRUE(keys.suggester_request_at) << "a late answer leaves the newest request awaited";
    EXPECT_FALSE(f.ctx.redraw_needed);
    EXPECT_EQ(refreshed, 0);
    f.apply(session::AppEventSuggestionResult{{2, false, "er and tests", {}}});
    // The answer holds only the continuation. It is joined to the text the request was made for:
    // "fix the pars" plus "er and tests".
    EXPECT_EQ(keys.suggester_text, "fix the parser and tests");
    EXPECT_FALSE(keys.tail_for_empty);
    EXPECT_FALSE(keys.suggester_request_at);
    EXPECT_EQ(refreshed, 1);
    EXPECT_TRUE(f.state().transcript.empty()) << "no notice of a missing window";
    // An empty completion only ends the waiting.
    keys.suggester_serial = 3;
    // Armed again, so that the reset below is the work of the empty answer; the earlier text stays
    // as it was.
    keys.suggester_request_at = f.now;
    f.apply(session::AppEventSuggestionResult{{3, false, "", {}}});
    EXPECT_EQ(keys.suggester_text, "fix the parser and tests");
    EXPECT_FALSE(keys.suggester_request_at);
}

TEST(Suggester, TheWorkersTitleBecomesTheSessionsTitle)
{
    AppFixture f;
    // Only the first line is taken, and the leading "> " is removed from it.
    session::AppEventSideJobResult title{session::SIDE_JOB_TERMINAL_TITLE, {0, false, "> parser fixes\nmore", {}}};
    f.apply(title);
    EXPECT_EQ(f.state().session_title, "parser fixes");
    f.apply(session::AppEventSideJobResult{session::SIDE_JOB_TERMINAL_TITLE, {0, false, "  ", {}}});
    EXPECT_EQ(f.state().session_title, "parser fixes") << "an empty title changes nothing";
    EXPECT_FALSE(f.ctx.redraw_needed);
    EXPECT_TRUE(f.state().transcript.empty());
}

TEST(Suggester, ACommitDraftReachesTheShipRunThatWaitsForIt)
{
    AppFixture f;
    // Builds a run in the middle of drafting: its commit step is running, the commit is prepared,
    // and it waits for draft 6.
    ShipRun run;
    run.phase = ShipPhase::Drafting;
    run.draft_id = 6;
    run.steps.push_back(ShipStep{ShipStepState::Running, ShipStepKind::Commit, {}});
    run.prepared_commit = ShipPreparedCommit{};
    f.state().ship_run = run;
    // Draft 5 does not match draft_id, so the run goes on waiting.
    f.apply(session::AppEventCommitMessageResult{{5, false, "fix: parser", {}}});
    EXPECT_EQ(f.state().ship_run->phase, ShipPhase::Drafting) << "another request's draft";
    // The number matches this time, but the flag after it marks a failure and the text is the
    // error, not a commit message.
    f.apply(session::AppEventCommitMessageResult{{6, true, "timed out", {}}});
    EXPECT_FALSE(f.state().ship_run) << "the failed draft ends the run";
}

} // namespace
} // namespace quarnel::app
