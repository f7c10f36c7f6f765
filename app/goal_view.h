// app/goal_view.h: a new goal state arriving in the UI (a resumed session's goal, or the goal
// engine's report): the held goal replaced, its status words and display snapshot rebuilt, the
// staged values moved onto it, and the line that announces it. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/journal/records/goal_state.h"
#include "app/fwd.h"
#include "app/goal_view_state.h"

namespace quarnel::app {

// What a goal update carries: no goal, or a goal state. A state whose status is the engine's
// cleared status (met) stands for no goal.
using GoalUpdate = std::optional<agent::GoalView>;

// Replaces the held goal (AppState::goal_state.active) and its view; the announcement, or none
// when no goal was installed.
std::optional<std::string> goal_view_refresh(AppState& state, GoalUpdate update);

// A goal is held and its status is running.
bool goal_running(const AppState& state);
// "running", "paused", "met", "stopped" in the UI language.
std::string goal_status_label(const agent::GoalStatus& status);
// The display snapshot the side panel and the goal window draw.
GoalView goal_view_from_state(const agent::GoalView& goal);
// The goal's status words for the side panel, the rule and the status line; empty without a goal.
void goal_status_refresh(AppState& state);
// Clears what the goal window holds only while it is open. It holds nothing of that kind yet
// beyond the view itself.
void goal_window_reset_transient(GoalViewState& window);

} // namespace quarnel::app
