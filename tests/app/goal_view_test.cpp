// A new goal state in the UI: the held goal and its view replaced, the announcement line, a
// cleared goal, and the staged values moved onto one goal only.

#include "app/goal_view.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include "state/lang/lang.h"
#include "app/goal_view_state.h"

namespace quarnel::app {
namespace {

using GoalKind = agent::GoalStatus::Kind;

// Makes a goal that is 3 turns into 20, numbers which the view must carry over.
agent::GoalView goal_of(std::string text, GoalKind kind)
{
    agent::GoalView goal;
    goal.text = std::move(text);
    goal.status.kind = kind;
    // Only these two kinds get a reason here. It is what adds "resumed" to the long status, while
    // the short status stays the bare word.
    if (kind == GoalKind::Paused || kind == GoalKind::Stopped)
        goal.status.reason = agent::GoalStopReason{agent::GoalStopReason::Kind::Resumed, ""};
    goal.turns = 20;
    goal.done = 3;
    return goal;
}

TEST(GoalViewRefresh, AResumedPausedGoalIsAnnouncedByItsFirstLine)
{
    AppState state;
    // The text has padding and three lines. The announcement takes the first line with its outer
    // spaces removed, while the held goal and the view keep the text unchanged.
    const std::optional<std::string> message =
        goal_view_refresh(state, goal_of("  ship the release  \nwith notes\nand tags", GoalKind::Paused));
    EXPECT_EQ(message, "\u25CE goal (paused on resume): ship the release \u2014 /goal resume");
    ASSERT_TRUE(state.goal_state.active);
    EXPECT_EQ(state.goal_state.active->text, "  ship the release  \nwith notes\nand tags");
    EXPECT_EQ(state.goal_view->view, (GoalView{"  ship the release  \nwith notes\nand tags", "paused", 3, 20, false}));
    EXPECT_EQ(state.goal_view->status_short, "paused");
    EXPECT_EQ(state.goal_view->status_long, "paused \u00B7 resumed");
}

TEST(GoalViewRefresh, ARunningGoalNamesItsStatus)
{
    AppState state;
    // A running goal needs no action from the user, so its line lacks the "/goal resume" ending of
    // a paused one.
    EXPECT_EQ(goal_view_refresh(state, goal_of("green CI", GoalKind::Running)), "\u25CE goal (running): green CI");
    EXPECT_EQ(state.goal_view->status_long, "running");
}

TEST(GoalViewRefresh, NoGoalOrACleardGoalDropsTheHeldOne)
{
    // A goal that is met is treated like no goal at all: both updates must empty the same fields
    // and return no announcement.
    for (GoalUpdate update : {GoalUpdate{}, GoalUpdate{goal_of("done", GoalKind::Met)}}) {
        AppState state;
        goal_view_refresh(state, goal_of("green CI", GoalKind::Running));
        // Makes sure there was a view to drop; without this the checks below could pass on a state
        // that had never held one.
        ASSERT_TRUE(state.goal_view->view);
        EXPECT_EQ(goal_view_refresh(state, update), std::nullopt);
        EXPECT_FALSE(state.goal_state.active);
        EXPECT_FALSE(state.goal_view->view);
        EXPECT_EQ(state.goal_view->status_short, "");
        EXPECT_EQ(state.goal_view->status_long, "");
    }
}

TEST(GoalViewRefresh, StagedValuesGoToTheNextGoalOnly)
{
    AppState state;
    // Staged values wait for a goal to attach to. The choice is set to 0 on purpose: that is a
    // real choice, and having none is marked by GOAL_CHOICE_NONE, so code must not test it for
    // zero.
    state.goal_view->staged_flag = 1;
    state.goal_view->staged_text = "judge with care";
    state.goal_view->staged_choice = 0;
    goal_view_refresh(state, goal_of("first", GoalKind::Running));
    EXPECT_EQ(state.goal_view->held_flag, 1);
    EXPECT_EQ(state.goal_view->held_text, "judge with care");
    EXPECT_EQ(state.goal_view->held_choice, 0);
    EXPECT_EQ(state.goal_view->staged_flag, 0);
    EXPECT_EQ(state.goal_view->staged_text, std::nullopt);
    EXPECT_EQ(state.goal_view->staged_choice, GOAL_CHOICE_NONE);

    // Nothing was staged since the first goal, so its held values are replaced by the empty ones
    // and do not leak into the second.
    goal_view_refresh(state, goal_of("second", GoalKind::Running));
    EXPECT_EQ(state.goal_view->held_flag, 0);
    EXPECT_EQ(state.goal_view->held_text, std::nullopt);
    EXPECT_EQ(state.goal_view->held_choice, GOAL_CHOICE_NONE);
}

TEST(GoalViewRefresh, ARussianUiAnnouncesInRussian)
{
    state::set_ui_language(state::UiLanguage::Russian);
    AppState state;
    const std::optional<std::string> paused = goal_view_refresh(state, goal_of("выпуск", GoalKind::Paused));
    const std::optional<std::string> running = goal_view_refresh(state, goal_of("выпуск", GoalKind::Running));
    // The language goes back to English before the checks, as it is shared with the other tests.
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(paused, "\u25CE цель (приостановлена при возобновлении): выпуск \u2014 /goal resume");
    // Stops the test here if there is no message, since the next lines dereference it.
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->starts_with("\u25CE цель (")) << *running;
    EXPECT_TRUE(running->ends_with("): выпуск")) << *running;
}

} // namespace
} // namespace quarnel::app
