// screen/button_row.h: a row of choice buttons ("[ yes ]  [ no ]", the selected one highlighted)
// and the boxed window line that holds one. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/window_box.h"

namespace quarnel::screen {

struct ButtonRow {
    std::vector<std::string> labels;
    size_t selected = 0;
};

// The buttons within `width` cells, two blanks apart: the first cut with "…" when it must be,
// the others shown whole or not at all. Returns the cells written.
uint64_t button_row_push(const ButtonRow& row, const WindowRoles& roles, uint64_t width, std::string& line);

// A box line "│ [ a ]  [ b ]      │" `width` cells wide.
void frame_push_box_buttons(const ButtonRow& row, const WindowRoles& roles, uint64_t width,
                            render::FrameLines& lines);

} // namespace quarnel::screen
