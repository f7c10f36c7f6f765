// app/restart_state.h: a restart the session asked for (to move into a worktree, or into a new
// build): it ends the main loop, and the run then collects the hand-off. UI thread only.
#pragma once

#include <optional>
#include <string>

namespace quarnel::app {

struct RestartRequest {
    bool resume = false;              // the turn that was running goes on after the restart
    std::optional<std::string> into;  // the worktree the successor starts in
    std::optional<std::string> first; // a prompt for the successor's input line
    bool automatic = false;           // the program asked (an installed update), not the person
};

} // namespace quarnel::app
