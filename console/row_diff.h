// console/row_diff.h: the bytes that turn a terminal row showing one styled line into the same
// row showing another: the lines are read as cells (character, SGR state, link), and only the
// run from the first to the last changed cell is written, with styles set where they change.
// Both frame writers use it for rows that changed; pure apart from the caller's scratch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::console {

// One screen cell of a styled line: its character bytes (with any zero-width marks after it),
// the SGR state and the link it is drawn with; the right half of a wide character has no bytes.
struct RowCell {
    uint32_t glyph_at = 0;
    uint32_t glyph_length = 0;
    uint32_t style = 0; // index into `RowCells::styles`
    uint32_t link = 0;  // index into `RowCells::links`; 0 is no link
    bool right_half = false;
};

// A styled line read as cells. `styles` holds the SGR states in the line's order, each as the
// sequences that set it from the default state (entry 0 is the default, empty); `links` the
// OSC 8 openings (entry 0 empty: no link).
struct RowCells {
    std::vector<RowCell> cells;
    std::vector<std::string> styles;
    std::vector<std::string> links;
};

// Reads a line into cells; false when it holds something other than text, SGR and OSC 8 links
// (another escape, a control byte, broken UTF-8, a mark with no character before it), which
// the caller then writes whole.
bool row_cells_read(std::string_view line, RowCells& out);

struct RowDiffScratch {
    RowCells shown;
    RowCells wanted;
};

// What a changed row needs: nothing (the cells are the same), or `bytes` written with the
// cursor at `column`, after which the cursor stands at `end_column`. The terminal's link is
// the default before and after the bytes; so is its SGR state, unless the caller keeps a pen.
struct RowChange {
    bool same = false;
    uint64_t column = 0;
    uint64_t end_column = 0;
};

// Compares the line the row shows (already cut to the screen's width) with the one it is to
// show (cut the same way) and appends the bytes of the change to `bytes`. None when either line
// cannot be read as cells. With `pen` (the SGR state the terminal holds, as the sequences that
// build it from the default) the bytes start from that state and leave the last cell's state
// set, written back to `pen`: a character typed after the last one then costs no SGR at all.
std::optional<RowChange> row_diff(std::string_view shown, std::string_view wanted, RowDiffScratch& scratch,
                                  std::string& bytes, std::string* pen = nullptr);

} // namespace quarnel::console
