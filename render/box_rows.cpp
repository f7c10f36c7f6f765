// render/box_rows.cpp: box rows, effort cells and effort colours.

#include "render/box_rows.h"
#include "text/packed_texts.h"

#include <algorithm>

#include "render/text_fit.h"

namespace quarnel::render {

namespace {

void push_blanks(std::string& line, uint64_t count) { line.append(count, ' '); }

} // namespace

// Leaves the dim role active, so text appended next is dim unless the caller adds a role.
// box_row_close must follow to pad the row and reset the colours.
void box_row_open(const BoxRoles& roles, std::string& line)
{
    line += roles.dim;
    line += "\u2502 ";
}

// `used` is the number of columns already filled between the borders: with an inner width of 16
// and 10 used, 6 blanks follow. The comparison also prevents the unsigned subtraction from
// wrapping when a row is overfull.
void box_row_close(const BoxRoles& roles, uint64_t width, uint64_t used, std::string& line)
{
    const uint64_t inner = box_inner_width(width);
    line += roles.dim;
    if (used < inner)
        push_blanks(line, inner - used);
    line += " \u2502";
    line += roles.reset;
}

void box_text_row_draw(const BoxRoles& roles, uint64_t width, std::string_view text, std::string& line)
{
    box_row_open(roles, line);
    const uint64_t used = push_text_ellipsized(line, text, box_inner_width(width));
    box_row_close(roles, width, used, line);
}

void box_two_part_row_draw(const BoxRoles& roles, uint64_t width, std::string_view first, std::string_view second,
                           std::string_view role, FrameLines& frame)
{
    std::string& line = frame_next_line(frame);
    const uint64_t inner = box_inner_width(width);
    box_row_open(roles, line);
    line += role;
    uint64_t used = push_text_ellipsized(line, first, inner);
    // The second part gets what the first left: of 20 columns, a first part of 8 leaves 12. Both
    // parts share one role, which lasts until box_row_close switches back to dim.
    used += push_text_ellipsized(line, second, inner - used);
    box_row_close(roles, width, used, line);
}

void box_rows_draw(BoxRowScroll& scroll, const BoxRowItem& item, const BoxRoles& roles, uint64_t width,
                   FrameLines& frame)
{
    // The row number advances for skipped rows too, so the caller offers its rows in order and the
    // window falls out of the counters. With first_visible 3 and most 5, rows 3 to 7 are drawn and
    // later ones are counted but not drawn.
    const uint64_t row = scroll.row++;
    if (row < scroll.first_visible || scroll.shown >= scroll.most)
        return;
    ++scroll.shown;
    if (item.two_part) {
        box_two_part_row_draw(roles, width, item.text, item.second, item.role, frame);
        return;
    }
    std::string& line = frame_next_line(frame);
    const uint64_t inner = box_inner_width(width);
    box_row_open(roles, line);
    // The width comes with the item, so text that fits is appended without being measured again.
    // It must be the text's width in columns, or the right border shifts.
    uint64_t used = item.text_width;
    if (item.text_width > inner)
        used = push_text_ellipsized(line, item.text, inner);
    else
        line += item.text;
    box_row_close(roles, width, used, line);
}

// Fills cell_width columns in each case, padding with blanks, so the columns of the table stay
// aligned. It ends in the dim role for whatever follows.
void effort_cell_draw(const EffortTableView& table, const BoxRoles& roles, size_t column, size_t row,
                      const EffortCell& cell, uint64_t cell_width, std::string& line)
{
    if (cell.state == EFFORT_CELL_EMPTY) {
        line += roles.dim;
        push_blanks(line, cell_width);
        return;
    }
    const bool selected = cell.state == EFFORT_CELL_SELECTED;
    // Unselected cells get two blanks in place of a marker, so their text starts in the same
    // column as that of selected ones.
    std::string_view marker = "  ";
    std::string_view role = roles.dim;
    if (selected && column == table.focused_column) {
        marker = "\u25B8 ";
        role = roles.prompt;
    } else if (selected) {
        marker = "\u2022 ";
        role = roles.text;
    }
    line += role;
    uint64_t used = push_text_ellipsized(line, text_fit_width(marker, cell_width), cell_width);
    // The flag table may be shorter than the grid; a cell outside it counts as not overridden.
    const bool flagged = column < table.override_flags.size() && row < table.override_flags[column].size()
                         && table.override_flags[column][row] != 0;
    if (!flagged) {
        used += push_text_ellipsized(line, cell.text, cell_width - used);
    } else {
        // The reset keeps the marker's role from mixing with the override role, and the one after
        // the text ends the bold, which a new colour alone need not do.
        line += roles.reset;
        line += roles.override_role;
        if (selected && roles.colours_on())
            line += "\x1b[1m";
        used += push_text_ellipsized(line, cell.text, cell_width - used);
        // The raised plus takes columns only if the text left some. In a cell of 12, the marker
        // uses 2, "high" 4 and the suffix 2, leaving 4 blanks.
        used += push_text_ellipsized(line, " \u207A", cell_width - used);
        line += roles.reset;
    }
    line += roles.dim;
    if (used < cell_width)
        push_blanks(line, cell_width - used);
}

// Colours the legend up to and including its first raised plus in the override role, as in flagged
// cells, and the rest dim. Returns the columns used; padding and the final reset are left to the
// caller.
uint64_t override_legend_draw(const BoxRoles& roles, std::string_view legend, uint64_t width, std::string& line)
{
    constexpr std::string_view plus = "\u207A";
    const size_t at = legend.find(plus);
    if (at == std::string_view::npos) {
        line += roles.dim;
        return push_text_ellipsized(line, legend, width);
    }
    // plus.size() counts bytes, 3 in UTF-8, so the cut falls behind the whole character.
    const size_t split = at + plus.size();
    line += roles.reset;
    line += roles.override_role;
    uint64_t used = push_text_ellipsized(line, legend.substr(0, split), width);
    line += roles.reset;
    line += roles.dim;
    used += push_text_ellipsized(line, legend.substr(split), width - used);
    return used;
}

std::string_view effort_level_colour(const std::array<std::string_view, 5>& effort, std::string_view word)
{
    constexpr auto levels = text::pack_texts([] {
        return std::array<std::string_view, 5>{"low", "medium", "high", "xhigh", "max"};
    });
    // The position of the word selects the colour, so `effort` must follow the order of `levels`:
    // "high" gives effort[2]. The match is exact and case-sensitive, and an unknown word gives an
    // empty view.
    for (size_t i = 0; i < levels.size(); ++i)
        if (word == levels[i])
            return effort[i];
    return {};
}

} // namespace quarnel::render
