// render/row_step.cpp: only the line holding the position is looked at, so a step costs one row.
#include "render/row_step.h"

#include <algorithm>

#include "console/fold.h"

namespace quarnel::render {

// The row's line is found first: from just after the feed before the position up to the next feed,
// or to the text's end. The guard on position 0 matters because `position - 1` would wrap around
// and make rfind search the whole text.
RowStep wrapped_row_next(std::string_view text, size_t position, uint64_t width)
{
    position = std::min(position, text.size());
    const size_t before = position == 0 ? std::string_view::npos : text.rfind('\n', position - 1);
    const size_t line_start = before == std::string_view::npos ? 0 : before + 1;
    const size_t feed = text.find('\n', position);
    const size_t line_end = feed == std::string_view::npos ? text.size() : feed;
    const std::string_view line = text.substr(line_start, line_end - line_start);
    const console::FoldBreak cut = console::fold_find_break(line, position - line_start, width);
    const size_t next = line_start + cut.next;
    // A cut that makes no progress or reaches the line's end goes on to the feed instead. For
    // "abcdef\ngh" cut every 3 cells, 0 gives 3, and 3 gives 7, past the feed, not 6.
    if (cut.next > position - line_start && next < line_end)
        return {true, next};
    if (feed == std::string_view::npos)
        return {false, text.size()};
    return {true, feed + 1};
}

} // namespace quarnel::render
