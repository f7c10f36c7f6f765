#include "console/history_store.h"

#include "console/escape_bytes.h"
#include "console/fold.h"

#include <algorithm>

namespace quarnel::console {

namespace {

constexpr std::string_view MARKER = "\xe2\x96\x8c ";

uint32_t rows_of(std::string_view line, uint64_t width)
{
    return uint32_t(std::min<size_t>(fold_line_row_count(line, width), UINT32_MAX));
}

void drop_first(HistoryStore& h)
{
    h.free_buffers.push_back(std::move(h.lines.front()));
    h.free_buffers.back().clear();
    h.lines.pop_front();
    const uint32_t count = h.row_counts.front();
    h.row_counts.pop_front();
    h.total_rows -= count;
    if (!h.block_sums.empty())
        h.block_sums.front() -= count;
    h.evicted_in_first_block += 1;
    if (h.evicted_in_first_block == HISTORY_GROUP || h.row_counts.empty()) {
        if (!h.block_sums.empty())
            h.block_sums.pop_front();
        h.evicted_in_first_block = 0;
    }
    if (h.evicted != UINT64_MAX)
        h.evicted += 1;
    while (!h.markers.empty() && h.markers.front() < h.evicted)
        h.markers.pop_front();
    h.scroll_offset = std::min(h.total_rows, h.scroll_offset);
}

} // namespace

bool history_is_marker_line(std::string_view line)
{
    size_t i = 0;
    while (i + 1 < line.size() && line[i] == ESC && line[i + 1] == '[') {
        size_t j = i + 2;
        while (j < line.size() && !(byte_at(line, j) >= 0x40 && byte_at(line, j) <= 0x7E))
            ++j;
        i = std::min(j + 1, line.size());
    }
    return line.substr(i).starts_with(MARKER);
}

void history_push_line(HistoryStore& h, std::string_view line)
{
    std::string buffer;
    if (!h.free_buffers.empty()) {
        buffer = std::move(h.free_buffers.back());
        h.free_buffers.pop_back();
    }
    buffer.assign(line);
    if (history_is_marker_line(line)) {
        if (!h.last_was_marker)
            h.markers.push_back(h.evicted + h.lines.size());
        h.last_was_marker = true;
    } else {
        h.last_was_marker = false;
    }
    const uint32_t count = rows_of(line, h.wrap_width);
    if (h.block_sums.empty() || (h.evicted_in_first_block + h.row_counts.size()) % HISTORY_GROUP == 0)
        h.block_sums.push_back(count);
    else
        h.block_sums.back() += count;
    h.lines.push_back(std::move(buffer));
    h.row_counts.push_back(count);
    h.generation += 1;
    h.total_rows += count;
    if (h.scroll_offset != 0)
        h.scroll_offset += count;
    while (h.lines.size() > h.max_lines)
        drop_first(h);
}

void history_set_width(HistoryStore& h, uint64_t width)
{
    width = std::max<uint64_t>(width, 1);
    if (width == h.wrap_width)
        return;
    h.wrap_width = width;
    h.generation += 1;
    h.total_rows = 0;
    h.block_sums.clear();
    h.evicted_in_first_block = 0;
    for (size_t j = 0; j < h.lines.size(); ++j) {
        const uint32_t count = rows_of(h.lines[j], width);
        h.row_counts[j] = count;
        h.total_rows += count;
        if (j % HISTORY_GROUP == 0)
            h.block_sums.push_back(count);
        else
            h.block_sums.back() += count;
    }
    h.scroll_offset = std::min(h.total_rows, h.scroll_offset);
}

uint64_t history_rows_before(const HistoryStore& h, size_t index)
{
    const size_t groups = std::min(h.block_sums.size(), (index + h.evicted_in_first_block) / HISTORY_GROUP);
    uint64_t rows = 0;
    for (size_t g = 0; g < groups; ++g)
        rows += h.block_sums[g];
    const size_t start = groups * HISTORY_GROUP > h.evicted_in_first_block ? groups * HISTORY_GROUP - h.evicted_in_first_block : 0;
    for (size_t j = start; j < index && j < h.row_counts.size(); ++j)
        rows += h.row_counts[j];
    return rows;
}

void history_scroll_to_line(HistoryStore& h, size_t index, size_t fallback_rows)
{
    if (index >= h.lines.size())
        return;
    const uint64_t v = h.viewport_rows != 0 ? h.viewport_rows : fallback_rows;
    const uint64_t r = h.total_rows;
    const uint64_t above = history_rows_before(h, std::min(index, h.row_counts.size()));
    const uint64_t top = above > v / 2 ? above - v / 2 : 0;
    uint64_t offset = r > top + v ? r - (top + v) : 0;
    offset = std::min(offset, r > v ? r - v : 0);
    if (offset != h.scroll_offset) {
        h.scroll_offset = offset;
        h.generation += 1;
    }
}

HistoryTop history_locate_top(const HistoryStore& h, uint64_t viewport_rows)
{
    const uint64_t r = h.total_rows;
    const uint64_t s = std::min(h.scroll_offset, r);
    HistoryTop top;
    top.shown = std::min(viewport_rows, r - s);
    const uint64_t first = r - s - top.shown;
    if (first == r)
        return top;
    uint64_t remaining = r - first;
    // From the newest end: whole groups first, then the lines of the group reached.
    size_t group = h.block_sums.size();
    while (group > 0 && h.block_sums[group - 1] < remaining) {
        remaining -= h.block_sums[group - 1];
        --group;
    }
    if (group == 0)
        return top;
    const size_t group_start = (group - 1) * HISTORY_GROUP > h.evicted_in_first_block
                                   ? (group - 1) * HISTORY_GROUP - h.evicted_in_first_block
                                   : 0;
    size_t line = std::min(group * HISTORY_GROUP - h.evicted_in_first_block, h.row_counts.size());
    while (line > group_start && h.row_counts[line - 1] < remaining) {
        remaining -= h.row_counts[line - 1];
        --line;
    }
    if (line == 0)
        return top;
    top.first_line = line - 1;
    top.skipped_rows = h.row_counts[line - 1] - remaining;
    return top;
}

void history_clear(HistoryStore& h)
{
    for (std::string& line : h.lines) {
        line.clear();
        h.free_buffers.push_back(std::move(line));
    }
    h.lines.clear();
    h.row_counts.clear();
    h.block_sums.clear();
    h.markers.clear();
    h.total_rows = 0;
    h.scroll_offset = 0;
    h.evicted = 0;
    h.evicted_in_first_block = 0;
    h.last_was_marker = false;
    h.generation += 1;
}

} // namespace quarnel::console
