// render/pipe_table.h: the rows of a markdown pipe table laid out for a terminal width: a box
// grid with aligned, shrunk and wrapped columns, or one record of "header: value" lines per row
// when columns would be too narrow; pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/style_roles.h"

namespace quarnel::render {

enum class TableAlign : uint8_t { Left = 0, Center = 1, Right = 2 };

// Appends the table's lines. False, with nothing appended, when the rows are no table: fewer
// than two rows, or a second row that is no valid separator row. Never fails otherwise: rows
// of any length are padded or cut to the column count.
bool table_render(std::span<const std::string> rows, const StyleRoles& roles, uint64_t width,
                  std::vector<std::string>& out);

// The cells of one row, as slices of it (untrimmed). A '|' inside backquotes or after a
// backslash does not split; the backslash stays in the cell.
std::vector<std::string_view> table_split_row(std::string_view row);

// A styled text wrapped to lines of `first_width` cells, then `later_width` (0 counts as 1).
// Each line reopens the styles in force where it starts and is closed with the reset when it
// holds any escape. An empty text gives one empty line.
std::vector<std::string> table_wrap_cell(std::string_view styled, uint64_t first_width, uint64_t later_width,
                                         std::string_view reset);

// dim, the left glyph, width + 2 "─" per column with the junction between columns, the right
// glyph, the reset.
std::string table_border_line(std::span<const uint64_t> widths, std::string_view left, std::string_view junction,
                              std::string_view right, std::string_view dim, std::string_view reset);

} // namespace quarnel::render
