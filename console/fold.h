// console/fold.h: folding styled lines onto rows of a given width, each continuation row opening
// in the style (and link) in force where it starts; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::console {

// One row's piece of a line: the text shown ends at `end`; the next row starts at `next`, which
// is `end` (a hard break) or `end` + 1 (the break took one space).
struct FoldBreak {
    size_t end = 0;
    size_t next = 0;
    bool operator==(const FoldBreak&) const = default;
};

// Where the row that starts at `start` ends. A row always takes its first character, whatever
// its width; a line whose rest fits gives its length twice.
FoldBreak fold_find_break(std::string_view line, size_t start, uint64_t width);

// Appends the escape sequences of the line before `position` that are still in force, in order:
// every one but the styles that a later whole reset undid and a link sequence that a later one
// replaced, so that replaying them sets what replaying all of them would.
void fold_collect_escapes(std::string_view line, size_t position, std::string& out);

// The rows of a line at a width (at least one row, an empty line included).
std::vector<std::string> fold_line_rows(std::string_view line, uint64_t width);
// The rows of a line whose continuation rows open with `hang`, a prefix `hang_width` cells wide (an
// indent, or bars in their own style), and fold at the width less it; the first row is cut as
// `fold_line_rows` cuts it. A hang that leaves no room folds as `fold_line_rows` does.
std::vector<std::string> fold_line_rows_hanging(std::string_view line, uint64_t width, std::string_view hang,
                                                uint64_t hang_width);
// How many rows `fold_line_rows` gives, without building them.
size_t fold_line_row_count(std::string_view line, uint64_t width);

} // namespace quarnel::console
