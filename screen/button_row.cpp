// screen/button_row.cpp: choice buttons and their box line.
#include "screen/button_row.h"

#include "console/width.h"
#include "render/box_rows.h"
#include "render/text_fit.h"

namespace quarnel::screen {

uint64_t button_row_push(const ButtonRow& row, const WindowRoles& roles, uint64_t width, std::string& line)
{
    // The first button is cut to the room when it must be; a later one is written only whole,
    // with the two blanks before it.
    uint64_t used = 0;
    for (size_t i = 0; i < row.labels.size(); ++i) {
        const std::string button = "[ " + safe_text(row.labels[i]) + " ]";
        const uint64_t cells = console::styled_text_width(button);
        if (i > 0) {
            if (used + 2 + cells > width)
                break;
            line += roles.dim;
            line += "  ";
            line += roles.reset;
            used += 2;
        }
        if (i == row.selected) {
            line += roles.selected;
            line += roles.prompt;
        } else {
            line += roles.dim;
        }
        used += render::push_text_ellipsized(line, button, width - used);
        line += roles.reset;
    }
    return used;
}

void frame_push_box_buttons(const ButtonRow& row, const WindowRoles& roles, uint64_t width,
                            render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    const uint64_t used = button_row_push(row, roles, render::box_inner_width(width), line);
    render::box_row_close(box, width, used, line);
}

} // namespace quarnel::screen
