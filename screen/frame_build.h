// screen/frame_build.h: one frame of the terminal UI from the app state: the per-frame upkeep,
// the rows above the prompt, the first open window or else the prompt with the rows under it,
// and the status footer on the last line. The lines are the state's own reused buffers, so a
// steady frame allocates nothing. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/fwd.h"

namespace quarnel::screen {

// Builds the frame into state.frame->lines; answers the count of lines in use. The draw step sets
// state.frame->now (the frame instant) and state.frame->fullscreen before the call.
size_t frame_build(app::AppState& state);

// Where the terminal cursor goes in the frame just built: the window's own position when one
// placed it, else the prompt's edit position.
struct FrameCursorPosition {
    size_t row = 0;
    uint64_t column = 0;
    // A window took the prompt's place and put no cursor on its own lines: none is shown.
    bool hidden = false;
};
FrameCursorPosition frame_cursor_query(const app::AppState& state);

// Whether the side panel takes columns beside the frame (full screen, wide enough, not hidden).
bool frame_side_panel_shown(const app::AppState& state);

// Rows a window below the lines already in the frame may use: the terminal's rows less the
// lines so far, the footer's row, and in the inline mode one row more; never negative.
uint64_t frame_free_rows(const app::AppState& state, size_t lines_so_far);

} // namespace quarnel::screen
