// tui/frame_step.h: one frame now: the transcript lines not yet shown and the frame the composer
// builds from the app state, handed to the screen and written in one write; the welcome at start;
// and the last flush when the UI lets go of the terminal. UI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// What the frame shows of the session from its start: the directory (in its display form) and
// the repository read once, the sign-in state, the welcome in the transcript; installs the
// logo hook used when a fresh transcript starts.
struct FrameStart {
    std::optional<std::filesystem::path> working_dir;
    std::optional<std::string> home; // the HOME variable, for the "~" form
    bool sign_in_pending = false;
    bool welcome = true; // the welcome screen is drawn
    // The set-up's own notices (a malformed mcp.toml, a default role stepped over, a saved account
    // passed over for a key in the environment): under the welcome screen, where they are seen.
    std::optional<std::string> setup_notice;
};
void tui_frame_start(UiContext& ui, const FrameStart& start);

// Draws one frame now and writes its bytes to `output_fd` in one write. On a write error the
// transcript lines stay pending and the error is returned.
Result<void> tui_frame_step(UiContext& ui, int output_fd, app::Instant now);

// The last write before the terminal is given back: pending transcript lines, then (at exit)
// the screen's farewell, or (at a restart that keeps the screen) its release.
Result<void> tui_final_flush(UiContext& ui, int output_fd, bool at_exit);

} // namespace quarnel::tui
