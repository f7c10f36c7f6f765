// turn/goal/goal_engine.h: the driver of a standing goal for the front ends that run it without
// the terminal UI (the one-shot `--goal` run and the JSON-RPC server): turn after turn the
// message formed, the agent loop run, transient failures retried in place, the turn weighed and
// settled, and the outcome applied to the goal's status. Runs on the caller's thread, which holds
// the goal for the whole call; the session's cancel flag is the only outside signal.
#pragma once

#include "agent/goals/failure_class.h"
#include "agent/goals/goal_run_state.h"
#include "agent/goals/goal_settle.h"
#include "turn/goal/goal_session.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace quarnel::turn {

struct GoalWaitNotice {
    std::string text;
    uint32_t attempt = 0;
    uint32_t of = 3;
    uint32_t wait_ms = 0;
};

// What the front end hears of, and may do for, the goal's turns.
struct GoalEngineHooks {
    std::function<void(const agent::GoalTurnReport&)> on_turn_report;
    // -1: the turn's first failure is a context overflow; -2: the model refused the turn.
    // True: dealt with, run the turn again.
    std::function<bool(int32_t code)> on_turn_trouble;
    // A failure of a class other than Blocked; true: the front end switched account or route.
    std::function<bool(agent::FailureClass kind, uint16_t status, bool first_attempt)> on_failure_class;
    std::function<void(const GoalWaitNotice&)> on_wait_notice;
    // The goal as each settled turn left it, before any wait the settlement asked for: a front end
    // that keeps the goal records it here, so that a run that dies keeps its turns.
    std::function<void(const agent::GoalState&)> on_turn_settled;
};

struct GoalFirstMessage {
    std::string text;
    std::vector<ai::ContentBlock> attachments;
};

// The message of the goal's next turn: its text with the person's words and the opening
// instructions as the harness note for the first turn, the next-turn prompt afterwards (`brief`:
// shortened, the goal's text and rules being still in view).
struct GoalTurnMessage {
    std::string message;
    std::optional<std::string> note;
};
GoalTurnMessage goal_turn_message(const agent::GoalState& goal, std::string_view person, bool todo_offered,
                                  bool brief);

// A settled turn's outcome applied to the goal's status: met, paused or stopped with the reason;
// the other outcomes leave it running (a wait is the caller's to sit out).
void goal_outcome_apply(agent::GoalState& goal, const agent::GoalTurnOutcome& outcome);

// Runs turns while the goal is running and the budget lasts (none: no limit).
void goal_engine_run(GoalSession& session, agent::GoalState& goal, GoalFirstMessage first_message,
                     std::optional<uint32_t> turn_budget, const GoalEngineHooks& hooks);

} // namespace quarnel::turn
