// render/row_step.h: stepping through a text row by row as the screen wraps it, to map a screen
// row back to a position in the text (a click into the input, the rows of the live turn block).
// Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::render {

struct RowStep {
    bool more = false; // another row follows
    size_t next = 0;   // where it starts
    bool operator==(const RowStep&) const = default;
};

// From `position` (the start of a row) to the start of the next row at `width` cells: rows break
// as `console::fold_find_break` cuts a line, and every line feed starts a new row, so a text
// ending in a line feed has a last, empty row.
RowStep wrapped_row_next(std::string_view text, size_t position, uint64_t width);

} // namespace quarnel::render
