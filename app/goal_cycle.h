// app/goal_cycle.h: bringing the session side's reports of the standing goal and the work cycle
// into the UI's state, the goal's queued follow-up as an action, and the swarm board's refresh.
// UI thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "agent/journal/records/goal_state.h"
#include "app/ui_action.h"
#include "app/app_ctx.h"
#include "session/fwd.h"

namespace quarnel::app {

// A cycle of automatic turns is under way: the auto-turn mode is 2, 3 or 4, or 1 while parked.
// The status line then says how to stop it, and a question waits for a key.
inline bool auto_cycle_active(const AppState& state)
{
    return state.auto_turn_mode == 2 || state.auto_turn_mode == 3 || state.auto_turn_mode == 4 ||
           (state.auto_turn_mode == 1 && state.auto_turn_parked);
}

// A work-cycle report: absent altogether, or a phase word (maybe none) with its texts and flags.
using CycleReport = session::CycleReport;

// Kinds equal; for paused and stopped the reasons too, and the texts of the reasons that carry one.
bool turn_status_equals(const agent::GoalStatus& a, const agent::GoalStatus& b);

// "asking" 1, "approving" 2, the working words 3, "judging" 4, anything else 0 (case counts).
uint8_t cycle_phase_category(std::string_view word);

void goal_state_apply(AppCtx& ctx, std::optional<agent::GoalView> report);
void cycle_phase_apply(AppCtx& ctx, const std::optional<CycleReport>& report);
UiAction swarm_board_tick(AppCtx& ctx);

} // namespace quarnel::app
