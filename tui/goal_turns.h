// tui/goal_turns.h: the terminal UI's standing goal pursued turn after turn: the goal engine's
// working state kept beside the UI's held goal, the next goal turn started when the UI is idle,
// and the session worker's weighing of a turn settled into the goal. UI thread only.
#pragma once

#include "agent/goals/goal_run_state.h"
#include "app/ui_action.h"
#include "app/fwd.h"
#include "session/fwd.h"
#include "turn/run/turn_context.h"

#include <functional>
#include <optional>
#include <string>

namespace quarnel::tui {

struct GoalTurnOwner {
    // The engine's state of the held goal: the view's fields the person may change are taken
    // from the view before every turn; the engine's own (last report, streaks) stay here.
    std::optional<agent::GoalState> goal;
    // A goal turn was started and is not settled yet; its report came.
    bool turn_out = false;
    bool reported = false;
    uint32_t turn_generation = 0; // the held goal's generation when the turn started
    // The goal's text and check the running turn was given: a report weighed against others
    // does not decide the goal as it stands now.
    std::string turn_text;
    std::optional<std::string> turn_check;
    app::Instant started_at{};
    // A wait the settlement asked for before the next turn.
    std::optional<app::Instant> not_before;
    // The reason an extension's hook gave for refusing the running turn's input (none: no hook
    // refused it); the turn is settled as refused with it.
    std::optional<std::string> hook_reason;
    // The request's goal side and message for the turn being started, taken by the worker effect.
    std::optional<std::pair<std::string, turn::GoalTurnContext>> pending;
    // Told when a running goal ends after a turn: met, or given up (stopped, or paused by the
    // engine), with its closing text. A pause the person asked for is no end.
    std::function<void(app::AppState&, bool met, std::string closing)> ended;
};

// Brings the owner in step with the UI's held goal (none: no goal).
void goal_owner_sync(GoalTurnOwner& owner, const std::optional<agent::GoalView>& view);

// The job of the goal's next turn when one is due: the goal is running, no turn runs and the
// wait is over. A goal turn that ended without a report is settled first: by its failure when it
// failed (retried, waited on, then paused with the failure's text), else as interrupted, which
// pauses the goal instead of starting it again and again. The turn's request side is left in
// `pending`.
std::optional<app::TurnJob> goal_turn_due(GoalTurnOwner& owner, app::AppState& state, app::Instant now);

// The worker's updates of a goal turn this owner started. Its weighing: settled into the goal,
// the view published, the turn's progress line and, when the goal no longer runs, its status line
// shown. The base commit its first turn took: a proof goal without a base keeps it, and the view
// is published. A hook's refusal of its input: kept for the turn's settlement.
void goal_turn_update_apply(GoalTurnOwner& owner, app::AppState& state, session::AppEventWorkerUpdate&& update,
                            app::Instant now);

} // namespace quarnel::tui
