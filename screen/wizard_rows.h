// screen/wizard_rows.h: box rows that are not plain text lines: the set-up wizard's choice and
// text rows, and the table rows of the swarm sheet, each "│ " content " │" with the content cut
// and padded to the box. UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "render/frame_lines.h"
#include "screen/window_box.h"

namespace quarnel::screen {

// One choice of the wizard: "› " when selected (the row then stays in the selected role to its
// end), the label, the value and, when 3 cells remain, the hint in dim.
void wizard_choice_row(const WindowRoles& roles, uint64_t width, bool selected, std::string_view label,
                       std::string_view value, std::string_view hint, std::string& line);
// A text row of the wizard in the role with this index, indented by two spaces.
void wizard_text_row(const WindowRoles& roles, uint64_t width, std::string_view text, uint8_t role,
                     std::string& line);
// The right border after a row that padded itself: reset, dim, " │", reset.
void wizard_row_close(const WindowRoles& roles, std::string& line);

// One cell of a table row: its text, the escape of its role and the most cells it may take.
struct BoxTableCell {
    std::string_view text;
    std::string_view style;
    uint64_t max_width = UINT64_MAX;
};
// The escapes of a table row's frame: its borders, the highlighted row's and the reset.
struct BoxTableStyles {
    std::string_view dim;
    std::string_view selected;
    std::string_view reset;
};
// Takes the next frame line for one table row; the highlighted row is in the selected role.
void box_table_row(const BoxTableStyles& styles, uint64_t width, bool highlighted, std::span<const BoxTableCell> cells,
                   render::FrameLines& lines);

} // namespace quarnel::screen
