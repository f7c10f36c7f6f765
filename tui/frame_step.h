// tui/frame_step.h: one frame now: the transcript lines not yet shown and the live rows built
// from the app state, handed to the screen and written in one write; and the last flush when the
// UI lets go of the terminal. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

// The lines of one frame.
struct FrameLines {
    std::vector<std::string> history;
    std::vector<std::string> live;
    size_t cursor_row = 0;
    uint64_t cursor_col = 0;
};

// The least frame: the transcript lines not yet on the screen above an input row.
FrameLines frame_build(const UiContext& ui);

// Draws one frame now and writes its bytes to `output_fd` in one write. On a write error the
// transcript lines stay pending and the error is returned.
Result<void> tui_frame_step(UiContext& ui, int output_fd, app::Instant now);

// The last write before the terminal is given back: pending transcript lines, then (at exit)
// the screen's farewell, or (at a restart that keeps the screen) its release.
Result<void> tui_final_flush(UiContext& ui, int output_fd, bool at_exit);

} // namespace quarnel::tui
