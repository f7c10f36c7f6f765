/*
 * Checks when the app counts as idle. A default state is at rest, and each table row changes one
 * thing in a fresh state to show that it alone breaks the rest. Each row is asked twice: once
 * counting background work and once looking past it. A separate check covers the empty prompt.
 */
#include "app/at_rest.h"
#include "app/app_state.h"
#include "app/confirm_state.h"
#include "app/frame_state.h"
#include "app/palette_state.h"
#include "app/side_question_state.h"

#include <functional>

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;

TEST(AppAtRest, EachBusyThingAndWindowKeepsTheAppFromRest)
{
    EXPECT_TRUE(app_at_rest(AppState{}, false));
    EXPECT_TRUE(prompt_at_rest_empty(AppState{}));
    struct Case {
        const char* what;
        std::function<void(AppState&)> make;
        bool work; // background work, which over_work looks past
    };
    // A subagent, a job and a fold are background work, so looking past work makes the state count
    // as at rest. The other rows block rest either way. A fold reason of 0 still counts as a fold,
    // because the value being set is what matters.
    const Case cases[] = {
        {"turn", [](AppState& s) { s.turn_running = 1; }, false},
        {"queued", [](AppState& s) { s.queued_messages.emplace_back(); }, false},
        {"steer", [](AppState& s) { s.live.steer_queue.emplace_back(); }, false},
        {"model change", [](AppState& s) { s.switches_in_flight = 1; }, false},
        {"tool row", [](AppState& s) { s.live.tool_rows.emplace_back(); }, false},
        {"subagent", [](AppState& s) { s.frame->subagents.emplace_back(); }, true},
        {"job", [](AppState& s) { s.running_jobs.emplace_back(); }, true},
        {"fold", [](AppState& s) { s.live.fold.reason = 0; }, true},
        {"sheet", [](AppState& s) { s.sheet_view.open = true; }, false},
        {"permission", [](AppState& s) { s.pending_permission.emplace(); }, false},
        {"accounts", [](AppState& s) { s.accounts_window.open = true; }, false},
        {"sign-in card", [](AppState& s) { s.confirm_windows->refused.emplace(); }, false},
        {"palette", [](AppState& s) { s.palette->open = true; }, false},
        {"side question", [](AppState& s) { s.side_question->open = true; }, false},
    };
    for (const Case& c : cases) {
        AppState state;
        c.make(state);
        EXPECT_FALSE(app_at_rest(state, false)) << c.what;
        // The expected result is the `work` flag itself: true only for the rows that the second
        // argument may ignore.
        EXPECT_EQ(app_at_rest(state, true), c.work) << c.what;
    }
    AppState finished;
    finished.frame->subagents.emplace_back();
    // The entry stays in the list with its state at 2, so the check must read each subagent's
    // state and not just whether the list is empty.
    finished.frame->subagents.back().state = 2;
    EXPECT_TRUE(app_at_rest(finished, false)) << "a finished subagent is no work";
    AppState typed;
    typed.input.text = "x";
    EXPECT_FALSE(prompt_at_rest_empty(typed));
}
