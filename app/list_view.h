// app/list_view.h: a window list's selection kept on a row and inside the rows its last drawing
// showed; the windows of the UI share it. UI thread.
#pragma once

#include <algorithm>
#include <cstddef>

namespace quarnel::app {

// `page` is the rows the last drawing showed (at least one counts); `count` the rows there are.
// A page that grew, or rows that went, draw from higher up rather than leave rows empty below
// while rows above are out of sight.
inline void list_keep_in_view(size_t& selected, size_t& top, size_t page, size_t count)
{
    page = std::max<size_t>(page, 1);
    selected = count == 0 ? 0 : std::min(selected, count - 1);
    if (selected < top)
        top = selected;
    if (selected >= top + page)
        top = selected - page + 1;
    top = std::min(top, count > page ? count - page : 0);
}

} // namespace quarnel::app
