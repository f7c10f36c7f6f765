// console/cursor_move.h: the shortest bytes that move the terminal cursor: within a row by a
// carriage return, a backspace or a relative move, and to any cell by relative moves where they
// are shorter than the absolute position. Both frame writers use them; pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::console {

// Appends the bytes that bring the cursor from column `from` to column `to` of its row. `from`
// is none when the column is not known (or the cursor stands in the pending wrap after the last
// column): then only absolute forms are used.
void column_move_append(std::string& out, std::optional<uint64_t> from, uint64_t to);

// A cursor position known to the writer: 0-based row and column.
struct CursorSpot {
    uint64_t row = 0;
    uint64_t col = 0;
};

// Appends the bytes that bring the cursor from `from` (none: unknown) to `to` on a screen whose
// rows all exist (the alternate screen); a relative move never scrolls. A `from` column at or past
// `columns` is the pending wrap, read as unknown.
void cursor_move_append(std::string& out, std::optional<CursorSpot> from, CursorSpot to, uint64_t columns);

} // namespace quarnel::console
