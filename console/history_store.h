// console/history_store.h: the full-screen view's own transcript: styled lines folded at the
// current width, with row counts summed in groups of 64 so that locating a row, scrolling and
// dropping the oldest lines stay cheap. Owned by the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::console {

inline constexpr size_t HISTORY_MAX_LINES = 20000;
inline constexpr size_t HISTORY_GROUP = 64;

struct HistoryStore {
    // The lines the store holds itself; empty while it borrows (below).
    std::deque<std::string> lines;
    // Borrowed lines: `source_count` lines of `source` from `source_first` on, read where the
    // transcript keeps them instead of copied (the transcript only grows, is recoloured in
    // place, and is cleared together with the view). Null: the store holds its own.
    const std::vector<std::string>* source = nullptr;
    size_t source_first = 0;
    size_t source_count = 0;
    // Rows each line takes at `wrap_width`, in step with `lines`.
    std::deque<uint32_t> row_counts;
    // Sums of `row_counts` over groups of 64 lines; the first group may have lost its first
    // `evicted_in_first_block` lines.
    std::deque<uint32_t> block_sums;
    size_t evicted_in_first_block = 0;
    // Buffers of dropped lines, reused for the next ones.
    std::vector<std::string> free_buffers;
    // Absolute numbers (`evicted` + index) of marker lines, ascending.
    std::deque<uint64_t> markers;
    bool last_was_marker = false;
    uint64_t total_rows = 0;
    // Rows the view is scrolled up from the bottom; 0 follows the newest line.
    uint64_t scroll_offset = 0;
    // Height of the history area, set by each draw; 0 before the first.
    size_t viewport_rows = 0;
    size_t max_lines = HISTORY_MAX_LINES;
    // Unset until the first width is set.
    uint64_t wrap_width = std::numeric_limits<uint64_t>::max();
    // Raised by every change that moves rows.
    uint64_t generation = 0;
    // Lines dropped from the front since the last clear (saturating).
    uint64_t evicted = 0;
};

// Whether a line is a marker line: after any leading CSI sequences it begins with "▌ ".
bool history_is_marker_line(std::string_view line);

void history_push_line(HistoryStore& history, std::string_view line);
// Takes line `index` of `source` by reference; the store copies it (and holds every line itself
// from then on) when it already holds lines of its own, or of another source, or not the line
// after the last one it borrowed. `source` must outlive the store or its next clear.
void history_push_borrowed(HistoryStore& history, const std::vector<std::string>& source, size_t index);
// How many lines the store has, and line `index` of them (empty past the end, or when the
// borrowed source has fewer lines than the store took).
size_t history_line_count(const HistoryStore& history);
std::string_view history_line(const HistoryStore& history, size_t index);
// Counts every line again at max(width, 1); nothing when the width is the current one.
void history_set_width(HistoryStore& history, uint64_t width);
// Scrolls so that line `index` shows near the middle of the viewport (`fallback_rows` high
// before the first draw); nothing for an index outside the store.
void history_scroll_to_line(HistoryStore& history, size_t index, size_t fallback_rows);

// Where the viewport of `viewport_rows` starts: how many rows it shows (at the bottom of the
// area), the first line shown and how many of its rows lie above the viewport.
struct HistoryTop {
    uint64_t shown = 0;
    size_t first_line = 0;
    uint64_t skipped_rows = 0;
    bool operator==(const HistoryTop&) const = default;
};
HistoryTop history_locate_top(const HistoryStore& history, uint64_t viewport_rows);

// Rows of all lines before line `index`.
uint64_t history_rows_before(const HistoryStore& history, size_t index);

void history_clear(HistoryStore& history);

} // namespace quarnel::console
