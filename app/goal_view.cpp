// app/goal_view.cpp: installing a new goal state in the UI.

#include "app/goal_view.h"

#include "agent/journal/records/goal_text.h"
#include "app/goal_cycle.h"
#include "state/lang/lang.h"
#include "app/goal_view_state.h"

namespace quarnel::app {
namespace {

using GoalKind = agent::GoalStatus::Kind;

// goal_announcement picks its wording with this. Russian needs both the UI language and the
// calling thread's translation switch; with either one off the text is English.
bool goal_view_russian()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

// Compares with Met carrying no reason, the form that goal_view_refresh treats like an absent
// goal.
bool goal_update_is_cleared(const agent::GoalView& goal)
{
    return turn_status_equals(goal.status, agent::GoalStatus{GoalKind::Met, std::nullopt});
}

// Only the first line of the goal's text is used, so a goal of several lines still gives a
// one-line notice: a running goal "Fix tests" reads "◎ goal (running): Fix tests".
std::string goal_announcement(const agent::GoalView& goal)
{
    const std::string first = agent::text_first_line(goal.text);
    const bool russian = goal_view_russian();
    if (goal.status.kind == GoalKind::Paused)
        return (russian ? "◎ цель (приостановлена при возобновлении): " : "◎ goal (paused on resume): ")
               + first + " \u2014 /goal resume";
    return std::string(russian ? "◎ цель (" : "◎ goal (") + goal_status_label(goal.status)
           + "): " + first;
}

} // namespace

bool goal_running(const AppState& state)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    return goal && goal->status.kind == agent::GoalStatus::Kind::Running;
}

std::string goal_status_label(const agent::GoalStatus& status)
{
    return std::string(state::translate_ui_text(agent::goal_status_word(status.kind)));
}

// The label is translated here and stored, so a snapshot keeps the language it was built in until
// it is rebuilt.
GoalView goal_view_from_state(const agent::GoalView& goal)
{
    GoalView view;
    view.objective = goal.text;
    view.status_label = goal_status_label(goal.status);
    view.turns_used = goal.done;
    view.turn_ceiling = goal.turns;
    view.has_log = !goal.trail.log.empty();
    return view;
}

// Reads the held goal, so it has to run after goal_state.active changes. Both strings are cleared
// first, which leaves them empty when no goal is held.
void goal_status_refresh(AppState& state)
{
    GoalViewState& window = *state.goal_view;
    window.status_long.clear();
    window.status_short.clear();
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal)
        return;
    window.status_short = goal_status_label(goal->status);
    window.status_long = window.status_short;
    // Only the long form carries the reason, after a middle dot; the short form stays the bare
    // status word.
    if (goal->status.reason) {
        window.status_long += " \u00B7 ";
        window.status_long += state::translate_ui_text(agent::goal_stop_reason_word(goal->status.reason->kind));
    }
}

void goal_window_reset_transient(GoalViewState& window) { window.view.reset(); }

std::optional<std::string> goal_view_refresh(AppState& state, GoalUpdate update)
{
    GoalViewState& window = *state.goal_view;
    // Everything held for the previous goal goes before the update is looked at, so neither path
    // below can leave its flag, text or choice behind.
    state.goal_state.active.reset();
    window.view.reset();
    window.held_flag = 0;
    window.held_text.reset();
    window.held_choice = GOAL_CHOICE_NONE;
    goal_window_reset_transient(window);

    // This path leaves the staged values alone: they wait for the next goal that is really
    // installed.
    if (!update || goal_update_is_cleared(*update)) {
        goal_status_refresh(state);
        if (state.goal_state.active)
            window.view = goal_view_from_state(*state.goal_state.active);
        return std::nullopt;
    }

    agent::GoalView goal = std::move(*update);
    window.held_flag = window.staged_flag;
    window.staged_flag = 0;
    if (window.staged_text) {
        window.held_text = std::move(window.staged_text);
        // Moving from an optional leaves it engaged, so without the reset the next goal would take
        // a moved-from string as its staged text.
        window.staged_text.reset();
    }
    if (window.staged_choice != GOAL_CHOICE_NONE) {
        window.held_choice = window.staged_choice;
        window.staged_choice = GOAL_CHOICE_NONE;
    }
    // Has to be built before the move on the next line, which empties `goal`.
    std::string message = goal_announcement(goal);
    state.goal_state.active = std::move(goal);
    goal_status_refresh(state);
    window.view = goal_view_from_state(*state.goal_state.active);
    return message;
}

} // namespace quarnel::app
