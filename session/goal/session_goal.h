// session/goal/session_goal.h: the session's one standing goal as a front end drives it: a new
// goal from the person's words and the settings, the changes a resume brings, a pause at the
// person's word, a run of a slice of turns through the goal engine, and the status object the
// JSON-RPC server answers. The JSON-RPC server and the terminal UI's `/goal` call these; the
// goal's thread only (the serve loop, the UI's session worker), which owns the `GoalState`.
#pragma once

#include "agent/goals/goal_run_state.h"
#include "platform/error.h"
#include "state/settings/settings.h"
#include "turn/goal/goal_engine.h"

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

// The person pauses the goal ("paused by /goal pause"); false when it was not running or
// paused (met or stopped goals stay as they are).
bool session_goal_pause(agent::GoalState& goal);

// Runs at most `turns` turns (0 counts as 1) while the goal is running. `person` is the
// person's message of the goal's first turn (empty: none); later turns form their own.
void session_goal_run(turn::GoalSession& session, agent::GoalState& goal, std::string_view person, uint32_t turns,
                      const turn::GoalEngineHooks& hooks);

// The goal status object: `{"state":"none"}` without a goal; else the status members, "text" and
// "snapshot" (the goal's summary).
std::string session_goal_status_json(const agent::GoalState* goal);

} // namespace quarnel::session
