// agent/goals/goal_settle.h: after every goal turn, the goal's state brought up to date and the
// next move decided: go on, wait and go on, press the model up the escalation ladder, pause,
// stop at a ceiling, or finish met; and the test before a held goal runs again. Pure functions
// over a state its owner holds, any thread.
#pragma once

#include "agent/goals/goal_run_state.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// What a front end says about the turn's run.
struct GoalTurnRun {
    bool priced = false;
    uint64_t spent_cents = 0;
    std::optional<std::string> hook_reason;
    std::optional<std::string> error_text;
    bool interrupted = false;
    bool refused = false;
    bool pause_on_block = false;
};

// The hook's reason for refusing a goal turn's input as the goal keeps it: its words trimmed, or
// "the hook gave no reason" when nothing is left.
std::string goal_hook_reason(std::string_view said);

// What the settlement decided.
struct GoalTurnOutcome {
    enum class Kind : uint8_t { Wait, Continue, Met, Pause, Stop, Note, Undecided };
    Kind kind = Kind::Continue;
    GoalStopReason why;            // Wait, Pause, Stop, Note
    std::chrono::milliseconds delay{0}; // Wait
    bool operator==(const GoalTurnOutcome&) const = default;
};

// Settles one turn: `report` is none for a turn that failed, was interrupted or refused.
GoalTurnOutcome goal_turn_settle(GoalState& goal, const GoalTurnRun& run, const GoalTurnReport* report);

// Whether a failure is worth running the turn again: the step limit, or a transient class that
// is no context overflow.
bool turn_error_is_retry_worthy(std::string_view text);

// Before a held goal runs again: none when it may (it is running afterwards), else why not.
std::optional<std::string> goal_stop_reason_text(GoalState& goal);

} // namespace quarnel::agent
