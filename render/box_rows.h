// render/box_rows.h: rows of the boxes drawn in place of the prompt, "│ " + content + padding +
// " │" with the frame in the dim role; the effort table's cells and legend; an effort word's
// colour. Every box of the terminal UI frames its rows with box_row_open and box_row_close.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/frame_lines.h"

namespace quarnel::render {

// The theme's sequences a box needs. With colours off every one of them is empty.
struct BoxRoles {
    std::string_view text;
    std::string_view prompt;
    std::string_view dim;
    std::string_view override_role;
    std::array<std::string_view, 5> effort; // low, medium, high, xhigh, max
    std::string_view reset;
    bool colours_on() const { return !reset.empty(); }
};

// The cells between the borders of a box `width` cells wide.
inline uint64_t box_inner_width(uint64_t width) { return width > 4 ? width - 4 : 0; }

// The left border: dim, "│ ".
void box_row_open(const BoxRoles& roles, std::string& line);
// The right border after `used` cells of content: dim, blanks up to the inner width, " │", reset.
void box_row_close(const BoxRoles& roles, uint64_t width, uint64_t used, std::string& line);

// A row of one text, cut with "…" to the inner width, all in dim.
void box_text_row_draw(const BoxRoles& roles, uint64_t width, std::string_view text, std::string& line);

// A new frame line: the first text in `role`, the second after it, both cut to the inner width.
void box_two_part_row_draw(const BoxRoles& roles, uint64_t width, std::string_view first, std::string_view second,
                           std::string_view role, FrameLines& frame);

// One item of a scrolled list of box rows. A plain row keeps its own colours when it fits;
// a two-part row (non-empty `second` or `two_part`) is drawn by box_two_part_row_draw.
struct BoxRowItem {
    std::string_view text; // the plain text, or the first part
    uint64_t text_width = 0; // cells of a plain text
    bool two_part = false;
    std::string_view second;
    std::string_view role; // the first part's role sequence
};

// Where a scrolled list stands: the item's row number, the first row shown, rows shown so far
// and the most to show.
struct BoxRowScroll {
    uint64_t row = 0;
    uint64_t first_visible = 0;
    uint64_t shown = 0;
    uint64_t most = 0;
};

// Called once per item in order: draws it when it falls inside the view.
void box_rows_draw(BoxRowScroll& scroll, const BoxRowItem& item, const BoxRoles& roles, uint64_t width,
                   FrameLines& frame);

// ---- the effort table ----

inline constexpr uint8_t EFFORT_CELL_PLAIN = 0;
inline constexpr uint8_t EFFORT_CELL_SELECTED = 1;
inline constexpr uint8_t EFFORT_CELL_EMPTY = 2; // past the end of its list

struct EffortCell {
    uint8_t state = EFFORT_CELL_PLAIN;
    std::string_view text;
};

// What the cells read of the table: the focused column and, per column, a flag byte per row
// for values past the model's specification.
struct EffortTableView {
    size_t focused_column = 0;
    std::span<const std::vector<uint8_t>> override_flags;
};

// One cell `cell_width` cells wide: marker, text (" ⁺" when flagged), blanks.
void effort_cell_draw(const EffortTableView& table, const BoxRoles& roles, size_t column, size_t row,
                      const EffortCell& cell, uint64_t cell_width, std::string& line);

// The legend, its part up to the first "⁺" in the override role and the rest in dim, cut to
// `width`; returns the cells written.
uint64_t override_legend_draw(const BoxRoles& roles, std::string_view legend, uint64_t width, std::string& line);

// The colour of "low", "medium", "high", "xhigh" or "max" (exactly) among the theme's five effort
// colours; empty for any other word.
std::string_view effort_level_colour(const std::array<std::string_view, 5>& effort, std::string_view word);

} // namespace quarnel::render
