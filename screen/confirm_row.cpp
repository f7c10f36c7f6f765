// screen/confirm_row.cpp: the one-row confirmation.
#include "screen/confirm_row.h"

#include <array>

#include "console/width.h"
#include "render/box_rows.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"

namespace quarnel::screen {

namespace {

// Appends a one-row question to a line the caller has started, spending a cell budget piece by
// piece and giving the subject what the two buttons leave. The WindowRoles overload regroups its
// roles and forwards to the MenuRoles one; confirm_box_row puts that row between box edges and
// passes the returned cell count on to close it. confirm_char_count sizes the labels by counting
// the UTF-8 bytes that are not continuation bytes, so a two-byte Cyrillic letter counts once.
uint64_t confirm_char_count(std::string_view text)
{
    uint64_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

uint64_t confirmation_row_draw(const app::ConfirmRecord& confirm, const MenuRoles& roles, uint64_t room,
                               std::string_view subject, std::string& line)
{
    // A confirmation with a key of its own answers in English even in a Russian UI.
    const bool russian = !confirm.key && state::lang_translates_now();
    const std::string_view cancel = russian ? "\u043E\u0442\u043C\u0435\u043D\u0430" : "cancel";
    const std::string_view hint = russian ? "\u2190/\u2192 \u0432\u044B\u0431\u0440\u0430\u0442\u044C \u00B7 Enter"
                                          : "\u2190/\u2192 choose \u00B7 Enter";
    const uint64_t b = confirm_char_count(confirm.label);
    const uint64_t k = confirm_char_count(cancel);
    uint64_t used = 0;
    // Stops at zero: the unsigned difference would otherwise wrap to a huge room once used passes
    // it.
    auto left = [&] { return room > used ? room - used : 0; };
    line += roles.error;
    used += push_safe_ellipsized(line, confirm.label, left());
    used += render::push_text_ellipsized(line, " \u00AB", left());
    // What the row needs beside the subject: the label twice, cancel once, and 16 fixed cells (4
    // for the guillemets with their space and question mark, 4 for the two gaps, 8 for the
    // brackets). For "delete" and "cancel" that is 12 + 6 + 16 = 34, so a room of 60 leaves the
    // subject 26.
    const uint64_t others = 2 * b + k + 16;
    used += push_safe_ellipsized(line, subject, std::min(left(), room > others ? room - others : 0));
    used += render::push_text_ellipsized(line, "\u00BB?", left());
    const std::array<std::string_view, 2> labels = {std::string_view(confirm.label), cancel};
    for (size_t i = 0; i < 2; ++i) {
        line += roles.dim;
        used += render::push_text_ellipsized(line, "  ", left());
        line += roles.reset;
        // A selected value of 1 highlights the action button; any other value highlights cancel.
        if ((i == 0) == (confirm.selected == 1)) {
            line += roles.selected;
            line += roles.prompt;
        } else {
            line += roles.dim;
        }
        std::string button = "[ ";
        button += safe_text(labels[i]);
        button += " ]";
        used += render::push_text_ellipsized(line, button, left());
        line += roles.reset;
    }
    line += roles.dim;
    const uint64_t hint_cells = console::styled_text_width(hint);
    // The hint goes in whole with its two-cell gap or not at all, unlike the pieces before it,
    // which are cut.
    if (left() >= hint_cells + 2) {
        line += "  ";
        line += hint;
        used += hint_cells + 2;
    }
    return used;
}

uint64_t confirmation_row_draw(const app::ConfirmRecord& confirm, const WindowRoles& roles, uint64_t room,
                               std::string_view subject, std::string& line)
{
    return confirmation_row_draw(confirm, MenuRoles{roles.prompt, roles.dim, roles.error, roles.selected, roles.reset},
                                 room, subject, line);
}

void confirm_box_row(const app::ConfirmRecord& confirm, std::string_view subject, const WindowRoles& roles,
                     uint64_t width, render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    const render::BoxRoles box = roles.box();
    render::box_row_open(box, line);
    const uint64_t used = confirmation_row_draw(confirm, roles, render::box_inner_width(width), subject, line);
    render::box_row_close(box, width, used, line);
}

} // namespace quarnel::screen
