// app/commands_picker_state.h: what the commands picker leaves between frames: its rows (the
// screen writer draws those that stand above the frame) and where it drew them, for the click
// handler. Its selection is the prompt area's (PromptAreaLayout::picker_selection). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::app {

struct CommandsPickerState {
    // One buffer per row, reused from frame to frame.
    std::vector<std::string> rows;
    // How many rows may stand above the frame: set by the draw step (10 full screen; in the
    // inline mode what the writer can place there).
    uint64_t rows_allowed_above = 10;
    // Where the last frame put them.
    uint64_t rows_appended = 0;
    uint64_t rows_above = 0;
    uint64_t first_overlaid_line = 0;
    uint64_t left_column = 0;
    uint64_t width = 0;
    bool drawn = false;
};

} // namespace quarnel::app
