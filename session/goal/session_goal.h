// session/goal/session_goal.h: the session's one standing goal as a front end drives it: a new
// goal from the person's words and the settings, the changes a resume brings, a pause at the
// person's word, a run of a slice of turns through the goal engine, and the status object the
// JSON-RPC server answers. The JSON-RPC server and the terminal UI's `/goal` call these; the
// goal's thread only (the serve loop, the UI's session worker), which owns the `GoalState`.
#pragma once

#include "agent/goals/goal_run_state.h"
#include "platform/error.h"
#include "session/oneshot/goal_options.h"
#include "state/settings/settings.h"
#include "turn/goal/goal_engine.h"
#include "turn/run/turn_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

// What the person gives beside a goal's text; a member left unset changes nothing.
struct GoalChanges {
    std::optional<std::string> check;
    std::optional<uint32_t> turns;
    std::optional<uint32_t> minutes;
    // Not given, none (no final check), or the command.
    std::optional<std::optional<std::string>> final_check;
    std::optional<bool> audit;
};

// A new running goal: the text checked as `validate_goal_text` checks it, the changes, and for
// what they leave unset the settings' `goal_turns`, `goal_minutes`, `goal_dollars`,
// `goal_default_check`, `goal_final_check` and `goal_audit`. The refusal of the text otherwise.
Result<agent::GoalState> session_goal_new(std::string_view text, const GoalChanges& changes,
                                          const state::Settings& settings);

// Applies the changes of a resume, then readies the goal to run again; the goal engine's reason
// when it cannot go on (met already, a ceiling reached).
Result<void> session_goal_resume(agent::GoalState& goal, const GoalChanges& changes);

// Runs at most `turns` turns (0 counts as 1) while the goal is running. `person` is the
// person's message of the goal's first turn (empty: none); later turns form their own.
void session_goal_run(turn::GoalSession& session, agent::GoalState& goal, std::string_view person, uint32_t turns,
                      const turn::GoalEngineHooks& hooks);

// The terminal UI's goal turn: the message of the goal's next turn (`person`: the person's words
// of the first turn) and the turn's goal context, with the plan the session worker weighs the turn
// by (`goal_step`). The goal counts as started from here.
struct GoalTurnStart {
    std::string message;
    turn::GoalTurnContext context;
};
GoalTurnStart session_goal_turn_start(agent::GoalState& goal, std::string_view person, bool todo_offered);

// Settles a terminal-UI goal turn into the goal: `report` is the worker's weighing (none: the turn
// failed, was interrupted, refused or not weighed), `ran_ms` the turn's own time, `failure` the
// failed turn's text (a failure is settled as one: retried, waited on, then a pause with its
// text), `hook_reason` the reason an extension's hook gave for refusing the turn's input (a
// refused turn pauses the goal with it). The outcome is applied to the goal's status; a wait or
// note is the caller's to carry out.
agent::GoalTurnOutcome session_goal_turn_settle(agent::GoalState& goal, const agent::GoalTurnReport* report,
                                                bool interrupted, uint64_t ran_ms,
                                                std::optional<std::string> failure = std::nullopt,
                                                std::optional<std::string> hook_reason = std::nullopt);

// The goal a session's journal recorded (its goal record's JSON value), taken up for a resumed
// run: its request with the final check and audit, the working state rebuilt from the view (a
// running goal comes back paused, verified criteria stale), and the goal engine's reason why it
// cannot go on. The `--goal resume` reader the program installs.
Result<SessionGoal> session_goal_from_record(std::string_view goal_record);

// The goal status object: `{"state":"none"}` without a goal; else the status members, "text" and
// "snapshot" (the goal's summary).
std::string session_goal_status_json(const agent::GoalState* goal);

} // namespace quarnel::session
