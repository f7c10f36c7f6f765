// tui/checkout_startup.h: before the first task, whether other live sessions work in the same
// checkout; this session's occupancy slot is taken and held for the run. UI thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "state/occupancy/session_occupancy.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

struct StartupResult {
    // Held for the whole run when the directory is in a git repository.
    std::optional<state::OccupancySlot> occupancy;
    bool go_on = true;
};

// Outside a repository the session starts at once; alone in its checkout too. With other
// sessions there, or when the check fails, the person is told in the transcript.
StartupResult worktree_startup(UiContext& ui, const std::filesystem::path& dir);

} // namespace quarnel::tui
