// app/swarm_board_render.h: the swarm board window's copy of the hub's run (task, members with
// their states, posts) and the run's one-paragraph summary. UI thread; each takes the hub lock
// for its read only.
#pragma once

#include <optional>
#include <string>

#include "app/app_effect.h"
#include "app/app_state.h"
#include "app/swarm_board_state.h"

namespace quarnel::app {

// The run summary ("swarm · TASK", the members with their states and worktrees, the posts); none
// when there is no run, or when the run is stopped and no member holds a worktree.
std::optional<std::string> swarm_board_window(agent::SwarmHub& hub);

// Copies the hub's run into the window's record; an empty board without a run.
void swarm_board_render(SwarmBoardState& board);

// The turn that lets an idle lead read the posts waiting for it (the board redrawn first); none
// while a turn runs or nothing waits.
std::optional<TurnJob> swarm_lead_wake_job(AppState& state);

// Keeps the selections and scroll positions inside the current lists.
void swarm_board_clamp(SwarmBoardState& board);

} // namespace quarnel::app
