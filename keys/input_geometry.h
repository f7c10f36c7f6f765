// keys/input_geometry.h: where the input rows lie in the last drawn frame, the input offset under
// a clicked cell, and the deletion of a byte range of the input (a rubbed-out mouse selection).
// UI thread only; the layout values are those of the last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/fwd.h"

namespace quarnel::keys {

// The frame row of the first input row: the recall prompt's line while the recall window was
// drawn, else the row at which the prompt area drew its first input row; none before any frame.
std::optional<uint64_t> input_area_top(const app::AppState& state);

// The byte offset of the input text at a frame row and screen column (the character under the
// cell, or the row's end past its text); none off the drawn input rows.
std::optional<size_t> input_cell_to_offset(const app::AppState& state, uint64_t row, uint64_t column);

// Whether a frame row and screen column fall on the "[ commands ▴ ]" button as last drawn.
bool input_cell_on_commands_button(const app::AppState& state, uint64_t row, uint64_t column);

// Deletes bytes [start, end) widened to whole characters as one undo step, the cursor at the
// start; false when the range is empty.
bool input_delete_range(app::AppState& state, size_t start, size_t end);

} // namespace quarnel::keys
