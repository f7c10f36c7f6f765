// screen/palette_window.cpp: drawing the command palette.

#include "screen/palette_window.h"

#include <algorithm>
#include <string>

#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "platform/error.h"
#include "text/white_space.h"

namespace quarnel::screen {

namespace {

// Draws the command palette as a box of lines and records where the cursor belongs. It checks the
// free space, settles the visible rows and the first position, then pushes title, filter, items
// and key line in screen order. The selection and the first position count within the filtered
// list, whose entries are indices into the full item list. Height and name column come from the
// full list, so typing a filter does not resize them.
constexpr uint64_t PALETTE_MIN_WIDTH = 30;
constexpr uint64_t PALETTE_MIN_ROWS = 7;

// The end of the filter that fits `room` cells: leading characters are skipped until the rest fits.
std::string_view palette_filter_tail(std::string_view filter, uint64_t room)
{
    size_t start = 0;
    while (start < filter.size() && console::styled_text_width(filter.substr(start)) > room) {
        ++start;
        // Continuation bytes of UTF-8 have the form 10xxxxxx; skipping them along with their lead
        // byte keeps the tail from starting inside a character.
        while (start < filter.size() && (static_cast<unsigned char>(filter[start]) & 0xC0) == 0x80)
            ++start;
    }
    return filter.substr(start);
}

// A "/role" filter may hold a whole role text: its lines are shown joined by " ↵ ".
std::string palette_filter_shown(std::string_view filter)
{
    if (!filter.starts_with("/role") || filter.find('\n') == std::string_view::npos)
        return safe_text(filter);
    std::string shown;
    size_t start = 0;
    for (;;) {
        const size_t end = filter.find('\n', start);
        std::string_view line = filter.substr(start, end == std::string_view::npos ? filter.npos : end - start);
        // Drops the carriage return of a CRLF line end, so "/role a\r\nb" shows as "/role a ↵ b".
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // `start` is 0 only for the first line, so the mark goes between lines; a trailing newline
        // still leaves a mark at the end.
        if (start > 0)
            shown += " \u21B5 ";
        shown += safe_text(line);
        if (end == std::string_view::npos)
            return shown;
        start = end + 1;
    }
}

void palette_filter_line(const app::PaletteState& palette, const WindowRoles& roles, uint64_t width,
                         render::FrameLines& lines, WindowDrawn& drawn)
{
    const uint64_t inner = render::box_inner_width(width);
    const std::string filter = palette_filter_shown(palette.filter);
    // Two cells go to the mark and one stays free for the cursor behind the text.
    const uint64_t room = inner > 3 ? inner - 3 : 0;
    const std::string_view shown = palette_filter_tail(filter, room);
    const uint64_t shown_cells = console::styled_text_width(shown);
    // The line count is read before the line is taken, so it is this row's index. The column adds
    // two cells of border and two of mark: five cells of filter put the cursor at 9.
    drawn.cursor = std::pair<size_t, uint64_t>{lines.count, 2 + 2 + shown_cells};
    std::string& line = render::frame_next_line(lines);
    render::box_row_open(roles.box(), line);
    line += roles.prompt;
    line += "\u203A ";
    line += roles.reset;
    line += shown;
    render::box_row_close(roles.box(), width, 2 + shown_cells, line);
}

void palette_item_row(const app::PaletteItem& item, bool selected, uint64_t name_column, const WindowRoles& roles,
                      uint64_t width, render::FrameLines& lines)
{
    const uint64_t room = render::box_inner_width(width);
    // Each reset also ends the selection style, so it is written again after every reset inside
    // the row.
    const std::string_view selected_role = selected ? roles.selected : std::string_view();
    std::string& line = render::frame_next_line(lines);
    line += roles.dim;
    line += "\u2502 ";
    line += roles.reset;
    line += selected_role;
    line += selected ? roles.prompt : roles.text;
    uint64_t used = 0;
    if (room >= 2) {
        line += selected ? "\u203A " : "  ";
        used = 2;
    }
    const uint64_t key_cells = console::styled_text_width(safe_text(item.key));
    // Besides name and key, the 6 cells are the mark, the gap before the description and the gap
    // before the key. With room 76, a name column of 18 and a 6-cell key, 76 >= 30 holds and
    // row_room becomes 68.
    const bool key_shown = !item.key.empty() && room >= key_cells + name_column + 6;
    const uint64_t row_room = key_shown ? room - key_cells - 2 : room;
    used += push_safe_ellipsized(line, item.name, std::min(name_column, row_room > used ? row_room - used : 0));
    if (used + 2 < row_room && name_column + 4 < row_room) {
        // `used` is at most the mark plus the name column, so at least two spaces separate name
        // and description and the subtraction cannot wrap.
        line.append(name_column + 4 - used, ' ');
        used = name_column + 4;
        line += roles.reset;
        line += selected_role;
        line += roles.dim;
        used += push_safe_ellipsized(line, item.description, row_room - used);
    }
    // Padding carries the selection style across the row and lines up the keys and the right
    // border.
    if (used < row_room) {
        line.append(row_room - used, ' ');
        used = row_room;
    }
    if (key_shown) {
        line += roles.reset;
        line += selected_role;
        line += roles.dim;
        line += "  ";
        used += 2 + push_safe_ellipsized(line, item.key, key_cells);
    }
    line += roles.reset;
    line += roles.dim;
    line += " \u2502";
    line += roles.reset;
}

} // namespace

WindowDrawn palette_window_draw(app::PaletteState& palette, const WindowRoles& roles, const WindowFrame& frame,
                                render::FrameLines& lines)
{
    const uint64_t free = window_free_rows(frame, lines);
    const uint64_t width = frame.width;
    if (width < PALETTE_MIN_WIDTH || free < PALETTE_MIN_ROWS) {
        palette.height = 0;
        return window_too_small(state::translate_ui_text(PALETTE_TOO_SMALL), width, lines);
    }
    const uint64_t inner = render::box_inner_width(width);
    // Six rows are fixed: title, filter, two rules, key line and bottom border. The size check
    // above leaves at least one for items; 20 free rows and 30 items show 14. An empty item list
    // still gets one row for its message.
    palette.visible = std::min<uint64_t>(free - 6, std::max<size_t>(palette.items.size(), 1));
    palette.height = palette.visible + 6;
    if (palette.selected < palette.first)
        palette.first = palette.selected;
    else if (palette.selected >= palette.first + palette.visible)
        palette.first = palette.selected - palette.visible + 1;

    WindowDrawn drawn;
    drawn.drawn = true;
    drawn.top = lines.count;
    std::string count;
    if (!text::trim_unicode_white_space(palette.filter).empty())
        count = std::to_string(palette.filtered.size()) + "/" + std::to_string(palette.items.size());
    frame_push_box_pair(roles, width, palette.title, count, lines);
    palette_filter_line(palette, roles, width, lines, drawn);
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);

    uint64_t longest = 0;
    for (const app::PaletteItem& item : palette.items)
        longest = std::max(longest, console::styled_text_width(safe_text(item.name)));
    palette.longest_name = longest;
    // Half the inner width, but no less than 18 cells, limits the name column; short names make it
    // narrower.
    const uint64_t name_column = std::min(inner < 38 ? uint64_t(18) : inner / 2, longest);
    for (uint64_t i = 0; i < palette.visible; ++i) {
        const size_t position = palette.first + i;
        // Positions past the filtered list become blank box rows, which keep the window at the
        // height already set.
        if (position >= palette.filtered.size()) {
            std::string& line = render::frame_next_line(lines);
            const bool nothing = i == 0 && palette.filtered.empty();
            render::box_text_row_draw(roles.box(), width, nothing ? state::translate_ui_text(PALETTE_NOTHING) : "", line);
            continue;
        }
        const size_t index = palette.filtered[position];
        // The filtered indices must be rebuilt whenever the items change; a stale one is caught
        // here before it is used.
        if (index >= palette.items.size())
            fatal("command palette: a filtered index past the item list");
        palette_item_row(palette.items[index], position == palette.selected, name_column, roles, width, lines);
    }
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    frame_push_box_text(roles, width, state::translate_ui_text(PALETTE_KEY_LINE), roles.dim, lines);
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
    return drawn;
}

} // namespace quarnel::screen
