// The full-screen history: row counts, groups, dropping, markers, scrolling and locating.

#include "console/history_store.h"

#include <gtest/gtest.h>

namespace quarnel::console {
namespace {

HistoryStore store_at(uint64_t width)
{
    HistoryStore history;
    history_set_width(history, width);
    return history;
}

// Every row of the store, counted one by one: the truth the group sums must agree with.
uint64_t rows_before_slowly(const HistoryStore& history, size_t index)
{
    uint64_t rows = 0;
    for (size_t j = 0; j < index; ++j)
        rows += history.row_counts[j];
    return rows;
}

TEST(HistoryStore, RowsOfLines)
{
    HistoryStore history = store_at(10);
    history_push_line(history, "");
    history_push_line(history, "\x1b[1m\x1b[0m");
    history_push_line(history, std::string(25, 'x'));
    EXPECT_EQ(history.row_counts, (std::deque<uint32_t>{1, 1, 3}));
    EXPECT_EQ(history.total_rows, 5u);
    const uint64_t generation = history.generation;
    history_set_width(history, 10);
    EXPECT_EQ(history.generation, generation);
    history_set_width(history, 0);
    EXPECT_EQ(history.wrap_width, 1u);
    EXPECT_EQ(history.total_rows, 1u + 1u + 25u);
}

TEST(HistoryStore, DroppingTheOldestLines)
{
    HistoryStore history = store_at(80);
    history_push_line(history, "\xe2\x96\x8c marker on the first line");
    history_push_line(history, std::string(200, 'y'));
    for (size_t i = 2; i < HISTORY_MAX_LINES; ++i)
        history_push_line(history, "line");
    ASSERT_EQ(history.markers, (std::deque<uint64_t>{0}));
    const uint32_t first_group = history.block_sums.front();
    history_push_line(history, "one more");
    EXPECT_EQ(history.lines.size(), HISTORY_MAX_LINES);
    EXPECT_EQ(history.evicted, 1u);
    EXPECT_TRUE(history.markers.empty());
    EXPECT_EQ(history.block_sums.front(), first_group - 1);
    EXPECT_EQ(history.total_rows, 3u + (HISTORY_MAX_LINES - 1));
    const size_t groups = history.block_sums.size();
    for (int i = 0; i < 63; ++i)
        history_push_line(history, "more");
    EXPECT_EQ(history.evicted, 64u);
    EXPECT_EQ(history.evicted_in_first_block, 0u);
    EXPECT_LE(history.block_sums.size(), groups + 1);
    for (size_t j : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(5000), HISTORY_MAX_LINES - 1})
        EXPECT_EQ(history_rows_before(history, j), rows_before_slowly(history, j)) << j;
    // Each push takes the buffer the previous drop gave back.
    EXPECT_EQ(history.free_buffers.size(), 1u);
}

TEST(HistoryStore, ScrolledViewKeepsItsText)
{
    HistoryStore history = store_at(10);
    for (int i = 0; i < 50; ++i)
        history_push_line(history, "l");
    history.scroll_offset = 10;
    history_push_line(history, std::string(30, 'z'));
    EXPECT_EQ(history.scroll_offset, 13u);
    history.scroll_offset = 0;
    history_push_line(history, std::string(30, 'z'));
    EXPECT_EQ(history.scroll_offset, 0u);
}

TEST(HistoryStore, Markers)
{
    HistoryStore history = store_at(80);
    history_push_line(history, "\x1b[1;36m\xe2\x96\x8c first");
    history_push_line(history, "\xe2\x96\x8c second in a row");
    history_push_line(history, "plain");
    history_push_line(history, "\xe2\x96\x8c third");
    history_push_line(history, "\xe2\x96\x8cnot a marker");
    EXPECT_EQ(history.markers, (std::deque<uint64_t>{0, 3}));
}

TEST(HistoryStore, ScrollToLine)
{
    HistoryStore history = store_at(80);
    for (int i = 0; i < 1000; ++i)
        history_push_line(history, "row");
    history.viewport_rows = 20;
    history_scroll_to_line(history, 100, 0);
    EXPECT_EQ(history.scroll_offset, 890u);
    history_scroll_to_line(history, 0, 0);
    EXPECT_EQ(history.scroll_offset, 980u);
    history_scroll_to_line(history, 999, 0);
    EXPECT_EQ(history.scroll_offset, 0u);
    const uint64_t generation = history.generation;
    history_scroll_to_line(history, 1000, 0);
    EXPECT_EQ(history.generation, generation);
}

TEST(HistoryStore, LocateTop)
{
    HistoryStore few = store_at(10);
    few.lines.clear();
    history_push_line(few, "a");
    history_push_line(few, std::string(15, 'b'));
    EXPECT_EQ(history_locate_top(few, 20), (HistoryTop{3, 0, 0}));

    HistoryStore history = store_at(10);
    for (int i = 0; i < 300; ++i)
        history_push_line(history, std::string(size_t(1 + i % 25), 'x'));
    // Against a walk over every line from the top.
    for (uint64_t offset : {0u, 1u, 7u, 100u, 400u}) {
        history.scroll_offset = offset;
        const HistoryTop top = history_locate_top(history, 24);
        const uint64_t first_row = history.total_rows - offset - top.shown;
        size_t line = 0;
        uint64_t rows = 0;
        while (rows + history.row_counts[line] <= first_row)
            rows += history.row_counts[line++];
        EXPECT_EQ(top, (HistoryTop{24, line, first_row - rows})) << offset;
    }
    history.scroll_offset = history.total_rows;
    EXPECT_EQ(history_locate_top(history, 24), (HistoryTop{0, 0, 0}));
}

TEST(HistoryStore, Clear)
{
    HistoryStore history = store_at(80);
    history_push_line(history, "\xe2\x96\x8c marker");
    history_push_line(history, "line");
    history.scroll_offset = 1;
    history_clear(history);
    EXPECT_TRUE(history.lines.empty());
    EXPECT_TRUE(history.markers.empty());
    EXPECT_EQ(history.total_rows, 0u);
    EXPECT_EQ(history.scroll_offset, 0u);
    EXPECT_EQ(history.free_buffers.size(), 2u);
}

} // namespace
} // namespace quarnel::console
