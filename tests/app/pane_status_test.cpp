// The pane host's share of the UI's figures: the context share and token total written into the
// shared status record (changes only), the status line chosen, and the turn's start, its end
// (however it ended) and a fold's result refreshing them when a pane host is attached; with it,
// the restart into a newer installed build falling due 3 s after any turn's end.
#include <gtest/gtest.h>

#include <memory>

#include "agent/run/todo_clock.h"
#include "app/goal_view_state.h"
#include "app/pane_status.h"
#include "render/transcript_log.h"
#include "session/app_event.h"
#include "state/peers/pane_status.h"
#include "tests/app/app_fixture.h"
#include "app/app_effect.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

// Fills an AppState with token counts and status texts, publishes them into a shared AgentStatus
// and compares a copy of that record with worked figures. The record tests either call
// pane_status_update directly or attach the record to the fixture's ctx.pane_status and let an
// applied event, or a start-turn effect, do the publishing. State and record have to be in place
// before the event goes in, since the figures are read right after it. The last test leaves the
// record alone and follows update_banner.idle_restart_at through turn-end events.
struct Figures {
    bool known = false;
    uint8_t percent = 0;
    uint64_t tokens = 0;
    std::string doing;
    uint64_t version = 0;
};

Figures figures_of(state::AgentStatus& status)
{
    // The guard lives until the returned copy is built, so the fields and the version belong to
    // the same moment, and the caller holds its own string once the mutex is released.
    const std::lock_guard hold(status.mutex);
    const state::AgentStatusSnapshot& f = status.input.fields;
    return {f.context_known, f.context_percent, f.tokens, f.doing, status.version};
}

TEST(PaneStatus, ContextShareAndTokenTotal)
{
    struct Case {
        const char* what;
        uint64_t history, pending, window;
        bool window_known;
        bool want_known;
        uint8_t want_percent;
    };
    // The share is history plus pending over the window, rounded down and capped at 100: (40,000 +
    // 10,000) / 200,000 gives 25, 1 / 3 gives 33, and 300,005 / 200,000 stops at 100. Pending
    // tokens alone leave the share unknown, as do a window of 0 and a window not marked known; the
    // percent is then 0. In the last row the sum does not fit 64 bits, yet the answer must still
    // be 100.
    const Case cases[] = {
        {"a quarter", 40'000, 10'000, 200'000, true, true, 25},
        {"rounded down", 1, 0, 3, true, true, 33},
        {"more than the window", 300'000, 5, 200'000, true, true, 100},
        {"the window unknown", 40'000, 0, 200'000, false, false, 0},
        {"no window", 40'000, 0, 0, true, false, 0},
        {"no history counted", 0, 500, 200'000, true, false, 0},
        {"no count wraps", UINT64_MAX, UINT64_MAX, 1000, true, true, 100},
    };
    for (const Case& c : cases) {
        AppState state;
        state.history_tokens = c.history;
        state.pending_tokens = c.pending;
        state.context_window = c.window;
        state.context_window_known = c.window_known;
        // 1200 in and 34 out make the 1234 expected of each row: the token total is published even
        // where the context share is unknown.
        state.usage_in = 1200;
        state.usage_out = 34;
        auto status = std::make_shared<state::AgentStatus>();
        pane_status_update(state, status);
        const Figures got = figures_of(*status);
        EXPECT_EQ(got.known, c.want_known) << c.what;
        EXPECT_EQ(got.percent, c.want_percent) << c.what;
        EXPECT_EQ(got.tokens, 1234u) << c.what;
    }
}

TEST(PaneStatus, OnlyChangesMoveTheVersionAndNoRecordIsFine)
{
    AppState state;
    state.history_tokens = 50;
    state.context_window = 100;
    state.context_window_known = true;
    auto status = std::make_shared<state::AgentStatus>();
    pane_status_update(state, status);
    const uint64_t first = figures_of(*status).version;
    EXPECT_GT(first, 0u);
    pane_status_update(state, status);
    EXPECT_EQ(figures_of(*status).version, first) << "the same figures wake nobody";
    // 60 of 100 moves the share from 50 to 60 percent; one update with a changed figure must add
    // exactly 1 to the version.
    state.history_tokens = 60;
    pane_status_update(state, status);
    EXPECT_EQ(figures_of(*status).version, first + 1);
    EXPECT_EQ(figures_of(*status).percent, 60);
    // Nothing is expected of these two calls except that they return: a null record has to be
    // skipped, not followed.
    pane_status_update(state, nullptr);
    pane_status_text_publish(state, nullptr);
}

TEST(PaneStatus, TheNameElseTheStepInProgressElseTheGoalElseTheLastLine)
{
    // Sources are added from the weakest to the strongest and none is taken away, so each new text
    // shows the later source winning over the earlier ones still present.
    AppState state;
    EXPECT_EQ(pane_status_text(state), "");
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "fix the build");
    // The trailing blank lines are skipped and only the last line with text is taken, so neither
    // "looking" nor the prompt shows.
    render::output_log_push(state.output_log, render::TranscriptItemKind::Answer, "looking\nat the tests now\n\n");
    EXPECT_EQ(pane_status_text(state), "at the tests now");
    state.goal_state.active.emplace();
    state.goal_view->status_short = "goal: green tests";
    EXPECT_EQ(pane_status_text(state), "goal: green tests");
    state.todo_list = std::make_shared<agent::TodoList>();
    state.todo_list->steps.resize(2);
    state.todo_list->steps[0].text = "read the log";
    state.todo_list->steps[0].state = agent::TodoState::Done;
    EXPECT_EQ(pane_status_text(state), "goal: green tests") << "no step in progress";
    state.todo_list->steps[1].text = "mend the parser";
    state.todo_list->steps[1].state = agent::TodoState::Doing;
    EXPECT_EQ(pane_status_text(state), "mend the parser");
    state.session_title = "build fixes";
    EXPECT_EQ(pane_status_text(state), "build fixes");

    auto status = std::make_shared<state::AgentStatus>();
    pane_status_update(state, status);
    EXPECT_EQ(figures_of(*status).doing, "build fixes");
}

// Every way a turn ends refreshes the record; a turn's start and a fold's result do too.
TEST(PaneStatus, TurnStartTurnEndsAndFoldResultsRefreshTheRecord)
{
    const std::vector<std::pair<const char*, session::AppEvent>> ends = {
        {"finished", session::AppEventTurnFinished{{"m", "work", {}, {}}}},
        {"errored", session::AppEventTurnErrored{{"m", "work", {}, {}}, "network: gone"}},
        {"closed", session::AppEventTurnClosed{std::nullopt, {"m", "work", {}, {}}}},
        {"failed", session::AppEventTurnFailed{"the provider is unreachable"}},
    };
    for (const auto& [what, event] : ends) {
        AppFixture f;
        auto status = std::make_shared<state::AgentStatus>();
        f.ctx.pane_status = status;
        f.state().session_title = "build fixes";
        f.state().turn_running = 1;
        // No direct update call is made, so the figures have to come from applying the event: 30
        // of 120 gives 25 percent, and 30 + 7 gives 37 tokens.
        f.state().history_tokens = 30;
        f.state().context_window = 120;
        f.state().context_window_known = true;
        f.state().usage_in = 30;
        f.state().usage_out = 7;
        f.apply(session::AppEvent(event));
        const Figures got = figures_of(*status);
        EXPECT_TRUE(got.known) << what;
        EXPECT_EQ(got.percent, 25) << what;
        EXPECT_EQ(got.tokens, 37u) << what;
        EXPECT_EQ(got.doing, "build fixes") << what;
    }

    AppFixture f;
    auto status = std::make_shared<state::AgentStatus>();
    f.ctx.pane_status = status;
    f.state().session_title = "folding";
    f.state().usage_in = 5;
    // No window is set, so only the token total, 5 + 0, and the status line are checked.
    f.apply(session::AppEventHistoryFoldResult{});
    EXPECT_EQ(figures_of(*status).tokens, 5u);
    EXPECT_EQ(figures_of(*status).doing, "folding");

    // A turn's start publishes the status line only.
    AppFixture start;
    auto started = std::make_shared<state::AgentStatus>();
    start.ctx.pane_status = started;
    start.state().session_title = "starting";
    start.state().usage_in = 9;
    // The effect goes straight to the step that follows an applied event. usage_in is 9, yet the
    // total stays 0, which tells this text-only publish from a full update.
    app_after_apply(start.ctx, EffectStartTurn{TurnJob{}}, start.now);
    EXPECT_EQ(figures_of(*started).doing, "starting");
    EXPECT_EQ(figures_of(*started).tokens, 0u);
}

// Without a pane host the UI writes nothing into the record the worker and peers share.
TEST(PaneStatus, WithoutAPaneHostNothingIsWritten)
{
    AppFixture f;
    f.state().session_title = "build fixes";
    f.state().usage_in = 30;
    f.apply(session::AppEventTurnFinished{{"m", "work", {}, {}}});
    EXPECT_FALSE(f.ctx.pane_status);
}

TEST(TurnEndRestart, AnyTurnEndMakesTheRestartIntoANewerBuildDue)
{
    const std::vector<std::pair<const char*, session::AppEvent>> ends = {
        {"finished", session::AppEventTurnFinished{{"m", "work", {}, {}}}},
        {"errored", session::AppEventTurnErrored{{"m", "work", {}, {}}, "network: gone"}},
        {"closed", session::AppEventTurnClosed{std::nullopt, {"m", "work", {}, {}}}},
    };
    for (const auto& [what, event] : ends) {
        AppFixture f;
        AppState& s = f.state();
        s.settings.updates = state::UpdateSource::Site;
        s.update_banner.installed_version = "2.0";
        s.turn_running = 1;
        f.apply(session::AppEvent(event));
        // Counted from the fixture's f.now, not from a fresh clock reading, so the due time
        // compares exactly.
        EXPECT_EQ(s.update_banner.idle_restart_at, f.now + std::chrono::seconds(3)) << what;

        // Already restarted into that build, or restarts asked for by hand: none is due.
        AppFixture done;
        done.state().settings.updates = state::UpdateSource::Site;
        done.state().update_banner.installed_version = "2.0";
        done.state().update_banner.restart_done_version = "2.0";
        // Set beforehand so that the check proves the turn's end clears a due time; left unset it
        // would pass even if nothing happened.
        done.state().update_banner.idle_restart_at = done.now;
        done.apply(session::AppEvent(event));
        EXPECT_FALSE(done.state().update_banner.idle_restart_at) << what;

        AppFixture asked;
        asked.state().settings.updates = state::UpdateSource::Site;
        asked.state().settings.restart_on_update = state::RestartMode::Ask;
        asked.state().update_banner.installed_version = "2.0";
        asked.apply(session::AppEvent(event));
        EXPECT_FALSE(asked.state().update_banner.idle_restart_at) << what;
    }
}

} // namespace
} // namespace quarnel::app
