// app/swarm_board_render.h: the swarm board window's copy of the hub's run (task, members with
// their states, posts) and the run's one-paragraph summary. UI thread; each takes the hub lock
// for its read only.
#pragma once

#include <optional>
#include <string>

#include "app/swarm_board_state.h"

namespace quarnel::app {

// The run summary ("swarm · TASK", the members with their states and worktrees, the posts); none
// when there is no run, or when the run is stopped and no member holds a worktree.
std::optional<std::string> swarm_board_window(agent::SwarmHub& hub);

// Copies the hub's run into the window's record; an empty board without a run.
void swarm_board_render(SwarmBoardState& board);

// Keeps the selections and scroll positions inside the current lists.
void swarm_board_clamp(SwarmBoardState& board);

} // namespace quarnel::app
