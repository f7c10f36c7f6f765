// tui/checkout_startup.h: before the first task, whether other live sessions work in the same
// checkout; this session's occupancy slot is taken and held for the run. When others are there,
// or the check fails, the person is asked in the "Working copy" question while the screen stays
// alive and typed input is kept for the session. UI thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/fwd.h"
#include "state/occupancy/session_occupancy.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

struct StartupResult {
    // Held for the whole run when the directory is in a git repository.
    std::optional<state::OccupancySlot> occupancy;
    // Events that arrived while the start-up waited, oldest first; the main loop applies them.
    std::vector<session::AppEvent> collected;
    bool go_on = true;
    // Open the list of earlier sessions instead of the first prompt.
    bool resume_list = false;
    // Why the session did not start when the question was closed without a choice (Esc, Ctrl+C):
    // said on stderr once the terminal is given back, and the run ends with a failure status.
    std::optional<std::string> stopped;
};

// What a restart hands the start-up: the prompt the session is to run first (it goes with a
// move into a fresh worktree), and whether the question is never asked (a restart that does not
// move into a worktree).
struct StartupHandoff {
    std::string first;
    bool skip = false;
};

// Outside a repository the session starts at once; alone in its checkout too. Otherwise the
// question decides; Ctrl+C, Ctrl+D or "Exit" end the start-up without a task. A fresh worktree is
// made on a worker while the screen waits; the session then moves there (the start-up ends with
// a restart request into it). A draw failure is the error.
Result<StartupResult> worktree_startup(UiContext& ui, int output_fd,
                                       const std::shared_ptr<session::AppEventChannel>& events,
                                       const std::filesystem::path& dir, const StartupHandoff& handoff = {});

} // namespace quarnel::tui
