/*
 * Grows or cuts a list of reusable row strings and overwrites single rows.
 */
#include "console/row_buffers.h"

namespace quarnel::console {

void row_buffers_resize(std::vector<std::string>& rows, size_t count)
{
    if (rows.size() >= count) {
        rows.resize(count);
        return;
    }
    rows.reserve(count);
    // Pushed one by one, because resize would add strings without the reserved capacity.
    while (rows.size() < count) {
        std::string buffer;
        buffer.reserve(ROW_BUFFER_CAPACITY);
        rows.push_back(std::move(buffer));
    }
}

void row_cache_store(std::vector<std::string>& rows, size_t row, std::string_view text)
{
    if (row >= rows.size())
        row_buffers_resize(rows, row + 1);
    rows[row].assign(text);
}

} // namespace quarnel::console
