// render/diff_ops.h: the line script between two texts: common ends stripped, the middle by a
// bounded Myers search, changes ordered removed-before-added. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::render {

// Beyond these the middle of an edit is not searched: it shows as all removed, then all added.
inline constexpr size_t DIFF_SEARCH_MAX_LINES = 1024;
inline constexpr size_t DIFF_SEARCH_MAX_STEPS = 256;

enum class DiffOpKind : uint8_t { Equal, Delete, Insert };

// One step of the script; indexes are 0-based positions in the split lines. A Delete has no new
// index and an Insert no old one (the field is 0 then).
struct DiffOp {
    DiffOpKind kind = DiffOpKind::Equal;
    uint32_t old_index = 0;
    uint32_t new_index = 0;
    bool operator==(const DiffOp&) const = default;
};

// The lines of both sides, slices of the texts. Both non-empty: split at every line feed, a
// carriage return kept, a final line feed giving an empty last line. One side empty: the other
// split with "\n" and "\r\n" removed and no empty last line.
std::pair<std::vector<std::string_view>, std::vector<std::string_view>> diff_split_lines(std::string_view old_text,
                                                                                          std::string_view new_text);

// Every line of both sides exactly once, in file order; within each change run the Deletes come
// before the Inserts.
std::vector<DiffOp> diff_line_ops(const std::vector<std::string_view>& old_lines,
                                  const std::vector<std::string_view>& new_lines);

} // namespace quarnel::render
