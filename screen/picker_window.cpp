// screen/picker_window.cpp: drawing the picker.

#include "screen/picker_window.h"

#include <algorithm>
#include <string>

#include "render/text_fit.h"
#include "state/lang/lang.h"

namespace quarnel::screen {

namespace {

// Title, two rules, key line and bottom border around the rows.
constexpr uint64_t PICKER_FRAME_ROWS = 5;
constexpr uint64_t PICKER_MIN_WIDTH = 24;

void picker_row_draw(const app::PickerRow& row, bool selected, const WindowRoles& roles, uint64_t width,
                     render::FrameLines& lines)
{
    const uint64_t room = render::box_inner_width(width);
    std::string& line = render::frame_next_line(lines);
    line += roles.dim;
    line += "\u2502 ";
    line += roles.reset;
    if (selected)
        line += roles.selected;
    line += selected ? roles.prompt : roles.text;
    // The mark is counted only when it fits, so `used` cannot exceed `room` and the subtraction
    // below cannot wrap.
    uint64_t used = 0;
    if (room >= 2) {
        line += selected ? "\u203A " : "  ";
        used = 2;
    }
    used += push_safe_ellipsized(line, row.label, room - used);
    // Spaces up to the border extend the selection style over the whole row and keep the right
    // border in line.
    if (used < room)
        line.append(room - used, ' ');
    line += roles.reset;
    line += roles.dim;
    line += " \u2502";
    line += roles.reset;
}

} // namespace

WindowDrawn picker_window_draw(app::PickerWindow& picker, const WindowRoles& roles, const WindowFrame& frame,
                               render::FrameLines& lines)
{
    // An empty picker draws nothing; the later `size() - 1` relies on this return.
    if (picker.rows.empty())
        return {};
    const uint64_t free = window_free_rows(frame, lines);
    const uint64_t width = frame.width;
    // One row must fit inside the frame. The check comes before any write to the picker, so a
    // window that is too small leaves its selection and scroll as they were.
    if (width < PICKER_MIN_WIDTH || free < PICKER_FRAME_ROWS + 1)
        return window_too_small(state::translate_ui_text(PICKER_TOO_SMALL), width, lines);
    picker.selected = std::min(picker.selected, picker.rows.size() - 1);
    // 15 free rows and 30 entries show 10. The selection is clamped first, because the scroll
    // follows it: selecting index 10 from first = 0 moves first to 1.
    const size_t visible = size_t(std::min<uint64_t>(free - PICKER_FRAME_ROWS, picker.rows.size()));
    if (picker.selected < picker.first)
        picker.first = picker.selected;
    else if (picker.selected >= picker.first + visible)
        picker.first = picker.selected + 1 - visible;
    // Once the terminal grows or the list shrinks, the old first row could leave blank space at
    // the end; 30 entries with 10 visible allow at most 20.
    picker.first = std::min(picker.first, picker.rows.size() - visible);

    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    // The position is shown only when some rows are out of view, counted from 1: index 11 of 30
    // reads "12/30".
    const std::string count = picker.rows.size() > visible
                                  ? std::to_string(picker.selected + 1) + "/" + std::to_string(picker.rows.size())
                                  : std::string();
    frame_push_box_pair(roles, width, safe_text(picker.prompt), count, lines);
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    for (size_t i = 0; i < visible; ++i) {
        const size_t position = picker.first + i;
        picker_row_draw(picker.rows[position], position == picker.selected, roles, width, lines);
    }
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    frame_push_box_text(roles, width, state::translate_ui_text(PICKER_KEY_LINE), roles.dim, lines);
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
    return drawn;
}

} // namespace quarnel::screen
