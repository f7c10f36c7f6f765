/*
 * Keeps a transcript's lines with the rows each takes at the current width, and works out from
 * these where a viewport starts. Lines are either the store's own copies or a run of a borrowed
 * vector, never both; history_line and history_line_count hide which. A push first counts the line
 * into the row counts, group sums, markers and scroll offset, then drops lines from the front
 * while there are more than `max_lines`. Markers are numbered from the last clear, so drops leave
 * the remaining numbers valid.
 */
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

// Needs at least one line, as it takes the front of `row_counts` unchecked.
void drop_first(HistoryStore& h)
{
    if (h.source) {
        h.source_first += 1;
        h.source_count -= 1;
    } else {
        h.free_buffers.push_back(std::move(h.lines.front()));
        h.free_buffers.back().clear();
        h.lines.pop_front();
    }
    const uint32_t count = h.row_counts.front();
    h.row_counts.pop_front();
    h.total_rows -= count;
    if (!h.block_sums.empty())
        h.block_sums.front() -= count;
    h.evicted_in_first_block += 1;
    // After 64 drops nothing of the first group is left, so its sum goes. An emptied store ends
    // its group early, so that the next push opens one at offset 0.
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
        // For ESC "[1;31m" the scan stops at the "m" and i becomes 7, where the marker has to
        // begin. An unfinished sequence leaves nothing to match.
        i = std::min(j + 1, line.size());
    }
    return line.substr(i).starts_with(MARKER);
}

namespace {

// The borrowed lines become the store's own, so that it can go on with any line.
void own_borrowed(HistoryStore& h)
{
    if (!h.source)
        return;
    // Read through history_line, so `source` may be cleared only afterwards. Row counts, sums and
    // markers stay valid because the lines keep their order.
    for (size_t j = 0; j < h.source_count; ++j)
        h.lines.emplace_back(history_line(h, j));
    h.source = nullptr;
    h.source_first = 0;
    h.source_count = 0;
}

// Everything a new line changes but its text: markers, row counts, group sums, scrolling.
void count_pushed(HistoryStore& h, std::string_view line)
{
    if (history_is_marker_line(line)) {
        if (!h.last_was_marker)
            h.markers.push_back(h.evicted + history_line_count(h));
        h.last_was_marker = true;
    } else {
        h.last_was_marker = false;
    }
    const uint32_t count = rows_of(line, h.wrap_width);
    // Dropped lines still count towards the first group: with 10 dropped and 54 left, the next
    // line opens a new group.
    if (h.block_sums.empty() || (h.evicted_in_first_block + h.row_counts.size()) % HISTORY_GROUP == 0)
        h.block_sums.push_back(count);
    else
        h.block_sums.back() += count;
    h.row_counts.push_back(count);
    h.generation += 1;
    h.total_rows += count;
    // The offset is measured from the bottom, so it grows with the new rows to keep the same text
    // in view.
    if (h.scroll_offset != 0)
        h.scroll_offset += count;
}

void drop_over_max(HistoryStore& h)
{
    while (history_line_count(h) > h.max_lines)
        drop_first(h);
}

} // namespace

size_t history_line_count(const HistoryStore& h)
{
    return h.source ? h.source_count : h.lines.size();
}

std::string_view history_line(const HistoryStore& h, size_t index)
{
    if (!h.source)
        return index < h.lines.size() ? std::string_view(h.lines[index]) : std::string_view();
    if (index >= h.source_count || h.source_first + index >= h.source->size())
        return {};
    return (*h.source)[h.source_first + index];
}

void history_push_line(HistoryStore& h, std::string_view line)
{
    own_borrowed(h);
    std::string buffer;
    if (!h.free_buffers.empty()) {
        buffer = std::move(h.free_buffers.back());
        h.free_buffers.pop_back();
    }
    buffer.assign(line);
    // Counted before the line is in, as the marker's number is the count of lines before it.
    count_pushed(h, line);
    h.lines.push_back(std::move(buffer));
    drop_over_max(h);
}

void history_push_borrowed(HistoryStore& h, const std::vector<std::string>& source, size_t index)
{
    if (index >= source.size())
        return;
    const bool follows = h.source ? h.source == &source && index == h.source_first + h.source_count
                                  : h.lines.empty() && h.row_counts.empty();
    if (!follows) {
        history_push_line(h, source[index]);
        return;
    }
    if (!h.source) {
        h.source = &source;
        h.source_first = index;
        h.source_count = 0;
    }
    count_pushed(h, source[index]);
    h.source_count += 1;
    drop_over_max(h);
}

void history_set_width(HistoryStore& h, uint64_t width)
{
    width = std::max<uint64_t>(width, 1);
    if (width == h.wrap_width)
        return;
    h.wrap_width = width;
    h.generation += 1;
    h.total_rows = 0;
    // The groups are rebuilt from index 0, so the first one is whole again.
    h.block_sums.clear();
    h.evicted_in_first_block = 0;
    const size_t count_of_lines = history_line_count(h);
    for (size_t j = 0; j < count_of_lines; ++j) {
        const uint32_t count = rows_of(history_line(h, j), width);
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
    if (index >= history_line_count(h))
        return;
    const uint64_t v = h.viewport_rows != 0 ? h.viewport_rows : fallback_rows;
    const uint64_t r = h.total_rows;
    const uint64_t above = history_rows_before(h, std::min(index, h.row_counts.size()));
    // With 100 rows, a viewport of 20 and 50 rows above the line, the top is row 40 and the offset
    // 100 - 60 = 40.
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
    // Rows from the viewport's first row to the end. For lines of 3, 2 and 4 rows and a viewport
    // of 5 at the bottom this is 5: the last line takes 4, leaving 1 for the middle line, so
    // `first_line` is 1 and `skipped_rows` 2 - 1 = 1.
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

// Width, viewport height and line limit survive. `generation` rises instead of restarting, so a
// value seen before the clear does not come back.
void history_clear(HistoryStore& h)
{
    for (std::string& line : h.lines) {
        line.clear();
        h.free_buffers.push_back(std::move(line));
    }
    h.lines.clear();
    h.source = nullptr;
    h.source_first = 0;
    h.source_count = 0;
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
