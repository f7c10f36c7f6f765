// console/row_buffers.h: the per-row text buffers the frame writers keep between frames (what
// each terminal row shows); the strings are reused, so a frame allocates nothing for rows it
// has seen before. Owned by the writer's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::console {

// The capacity a new row buffer starts with: most rows fit, so a row rarely reallocates.
inline constexpr size_t ROW_BUFFER_CAPACITY = 512;

// Replaces row `row`'s text, first growing the list with empty buffers up to it.
void row_cache_store(std::vector<std::string>& rows, size_t row, std::string_view text);

// Makes the list `count` long: new rows are empty buffers, surplus rows are dropped.
void row_buffers_resize(std::vector<std::string>& rows, size_t count);

} // namespace quarnel::console
