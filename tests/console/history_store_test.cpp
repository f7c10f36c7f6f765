// The full-screen history: row counts, groups, dropping, markers, scrolling and locating.

#include "console/history_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarnel::console {
namespace {

// The width is set while the store is still empty, so every line a test pushes is counted at that
// width from the start. The store comes back by value and belongs to the test, which reads and
// sets its fields directly.
HistoryStore store_at(uint64_t width)
{
    HistoryStore history;
    history_set_width(history, width);
    return history;
}

// Every row of the store, counted one by one: the truth the group sums must agree with.
uint64_t rows_before_slowly(const HistoryStore& history, size_t index)
{
    // The line at index is not counted, so index 0 gives 0, the same convention
    // history_rows_before is held to.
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
    // An empty line and one made only of escape sequences still take one row each. 25 columns at
    // width 10 need three rows (10 + 10 + 5), so the total is 1 + 1 + 3 = 5.
    EXPECT_EQ(history.row_counts, (std::deque<uint32_t>{1, 1, 3}));
    EXPECT_EQ(history.total_rows, 5u);
    const uint64_t generation = history.generation;
    history_set_width(history, 10);
    // Setting the width it already has must leave the generation alone, as no row count can have
    // changed.
    EXPECT_EQ(history.generation, generation);
    history_set_width(history, 0);
    // Width 0 is raised to 1, which keeps the row division defined. At one column the 25
    // characters take 25 rows, while the two lines without visible text stay at one each.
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
    // Read while the marker line is still stored. That line fills one row at width 80, so dropping
    // it must lower the front group's sum by exactly 1.
    const uint32_t first_group = history.block_sums.front();
    history_push_line(history, "one more");
    EXPECT_EQ(history.lines.size(), HISTORY_MAX_LINES);
    EXPECT_EQ(history.evicted, 1u);
    EXPECT_TRUE(history.markers.empty());
    EXPECT_EQ(history.block_sums.front(), first_group - 1);
    // What stays is the line of 200 columns, which wraps to 3 rows (80 + 80 + 40), and
    // HISTORY_MAX_LINES - 1 lines of one row.
    EXPECT_EQ(history.total_rows, 3u + (HISTORY_MAX_LINES - 1));
    const size_t groups = history.block_sums.size();
    // With the earlier drop these make 64, which ends on a group edge: the count of lines dropped
    // inside the front group returns to 0. Groups must also leave at the front, or block_sums
    // would keep growing with the pushes.
    for (int i = 0; i < 63; ++i)
        history_push_line(history, "more");
    EXPECT_EQ(history.evicted, 64u);
    EXPECT_EQ(history.evicted_in_first_block, 0u);
    EXPECT_LE(history.block_sums.size(), groups + 1);
    // The indexes cover the start, both sides of 64, the middle and the last line, where the group
    // sums and the single counts have to be joined correctly after drops.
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
    // The offset counts rows up from the bottom. The new line wraps to 3 rows at width 10, so 10
    // becomes 13 and the same text stays in view.
    EXPECT_EQ(history.scroll_offset, 13u);
    history.scroll_offset = 0;
    history_push_line(history, std::string(30, 'z'));
    // At offset 0 the view follows the newest line, so the offset must not grow with the push.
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
    // The target lands half a viewport below the top: 1000 - 100 - 10 = 890, so the 20 visible
    // rows are 90 to 109.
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
    // Scrolling past all rows leaves nothing to show, and the result is all zeros.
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
    // Clearing keeps the buffers of both lines for later pushes, as dropping a line does.
    EXPECT_EQ(history.free_buffers.size(), 2u);
}

// The lines of a store, read through its one accessor.
std::vector<std::string> lines_of(const HistoryStore& history)
{
    std::vector<std::string> lines;
    // The count comes from history_line_count and not from history.lines, which is empty while the
    // store borrows.
    for (size_t j = 0; j < history_line_count(history); ++j)
        lines.emplace_back(history_line(history, j));
    return lines;
}

// What rows, groups, markers and the located top say; equal for a store that borrows its lines
// and one that holds copies of the same lines.
void expect_same_rows(const HistoryStore& borrowing, const HistoryStore& copying, const std::string& label)
{
    EXPECT_EQ(lines_of(borrowing), lines_of(copying)) << label;
    EXPECT_EQ(borrowing.row_counts, copying.row_counts) << label;
    EXPECT_EQ(borrowing.block_sums, copying.block_sums) << label;
    EXPECT_EQ(borrowing.markers, copying.markers) << label;
    EXPECT_EQ(borrowing.total_rows, copying.total_rows) << label;
    EXPECT_EQ(borrowing.evicted, copying.evicted) << label;
    for (uint64_t rows : {1u, 5u, 24u})
        EXPECT_EQ(history_locate_top(borrowing, rows), history_locate_top(copying, rows)) << label << " " << rows;
}

TEST(HistoryStore, BorrowedLinesAreReadWhereTheSourceKeepsThem)
{
    std::vector<std::string> source;
    for (int i = 0; i < 200; ++i)
        source.push_back(i % 17 == 0 ? "\xe2\x96\x8c marker " + std::to_string(i) : std::string(size_t(1 + i % 23), 'a'));
    HistoryStore borrowing = store_at(10);
    HistoryStore copying = store_at(10);
    // The first line the store takes need not be the source's first.
    for (size_t i = 3; i < source.size(); ++i) {
        history_push_borrowed(borrowing, source, i);
        history_push_line(copying, source[i]);
    }
    EXPECT_TRUE(borrowing.lines.empty());
    // The store keeps the address of the vector, not of its strings, so the vector may grow and
    // move its elements, but it must stay in place and outlive the borrowing.
    EXPECT_EQ(borrowing.source, &source);
    expect_same_rows(borrowing, copying, "pushed");
    // Wrapping at other widths (a resize) counts the borrowed text.
    for (uint64_t width : {4u, 80u, 1u, 10u}) {
        history_set_width(borrowing, width);
        history_set_width(copying, width);
        expect_same_rows(borrowing, copying, "width " + std::to_string(width));
    }
    // A line changed in the source (a theme recolours the transcript in place) shows changed, and
    // the next width counts its new rows.
    source[10] = std::string(35, 'z');
    EXPECT_EQ(history_line(borrowing, 7), std::string(35, 'z'));
    history_set_width(borrowing, 7);
    EXPECT_EQ(borrowing.row_counts[7], 5u);
    // The source growing by more lines than the store took changes nothing the store shows.
    source.push_back("not taken");
    EXPECT_EQ(history_line_count(borrowing), 197u);
    // Past the end, or a source that lost its lines (cleared before the store was): empty lines.
    EXPECT_EQ(history_line(borrowing, 197), "");
    std::vector<std::string> shrinking = {"one", "two"};
    HistoryStore lost = store_at(80);
    history_push_borrowed(lost, shrinking, 0);
    history_push_borrowed(lost, shrinking, 1);
    shrinking.clear();
    // The count stays at 2 after the source is emptied, so reading has to check the source's
    // present size as well.
    EXPECT_EQ(lines_of(lost), (std::vector<std::string>{"", ""}));
    // An index the source does not have is not taken.
    history_push_borrowed(lost, shrinking, 5);
    EXPECT_EQ(history_line_count(lost), 2u);
}

TEST(HistoryStore, BorrowingFallsBackToCopiesWhereItCannotFollow)
{
    const std::vector<std::string> source = {"zero", "\xe2\x96\x8c one", "two", std::string(30, 'x'), "four"};
    const std::vector<std::string> other = {"other"};
    struct Case {
        const char* what;
        std::vector<std::pair<const std::vector<std::string>*, size_t>> pushes; // null: a copied line
        std::vector<std::string> lines;
        bool borrowing;
    };
    // Borrowing lasts only while the pushes are consecutive indexes of one source. A gap, a
    // repeat, another source or a copied line before or after turns the whole store to copies,
    // including the lines borrowed so far, with their order kept.
    const std::vector<Case> cases = {
        {"in order", {{&source, 0}, {&source, 1}, {&source, 2}}, {"zero", "\xe2\x96\x8c one", "two"}, true},
        {"a gap", {{&source, 0}, {&source, 2}, {&source, 3}}, {"zero", "two", std::string(30, 'x')}, false},
        {"a line again", {{&source, 1}, {&source, 1}}, {"\xe2\x96\x8c one", "\xe2\x96\x8c one"}, false},
        {"another source", {{&source, 4}, {&other, 0}, {&source, 0}}, {"four", "other", "zero"}, false},
        {"a copy first", {{nullptr, 0}, {&source, 0}, {&source, 1}}, {"copied", "zero", "\xe2\x96\x8c one"}, false},
        {"a copy after", {{&source, 2}, {&source, 3}, {nullptr, 0}}, {"two", std::string(30, 'x'), "copied"}, false},
    };
    for (const Case& c : cases) {
        HistoryStore borrowing = store_at(10);
        HistoryStore copying = store_at(10);
        for (const auto& [from, index] : c.pushes) {
            if (from)
                history_push_borrowed(borrowing, *from, index);
            else
                history_push_line(borrowing, "copied");
            history_push_line(copying, from ? std::string_view((*from)[index]) : std::string_view("copied"));
        }
        EXPECT_EQ(lines_of(borrowing), c.lines) << c.what;
        // The two modes exclude each other: either source is set and lines is empty, or source is
        // null and the store holds its own text.
        EXPECT_EQ(borrowing.source != nullptr, c.borrowing) << c.what;
        EXPECT_EQ(borrowing.lines.empty(), c.borrowing) << c.what;
        expect_same_rows(borrowing, copying, c.what);
    }
}

TEST(HistoryStore, BorrowedLinesDropTheOldestAndClear)
{
    std::vector<std::string> source;
    for (size_t i = 0; i < 300; ++i)
        source.push_back(i == 0 ? "\xe2\x96\x8c first" : "line " + std::to_string(i));
    HistoryStore borrowing = store_at(80);
    HistoryStore copying = store_at(80);
    borrowing.max_lines = copying.max_lines = 100;
    for (size_t i = 0; i < source.size(); ++i) {
        history_push_borrowed(borrowing, source, i);
        history_push_line(copying, source[i]);
    }
    EXPECT_EQ(borrowing.source_first, 200u);
    EXPECT_EQ(history_line(borrowing, 0), "line 200");
    expect_same_rows(borrowing, copying, "dropped");
    for (size_t j : {size_t(0), size_t(37), size_t(64), size_t(99)})
        EXPECT_EQ(history_rows_before(borrowing, j), history_rows_before(copying, j)) << j;
    history_clear(borrowing);
    // Clearing also lets go of the source. Without that, the push of index 5 below would not
    // continue from index 299 and would be taken as a copy.
    EXPECT_EQ(borrowing.source, nullptr);
    EXPECT_EQ(history_line_count(borrowing), 0u);
    // After a clear the store borrows again from wherever the next line is.
    history_push_borrowed(borrowing, source, 5);
    EXPECT_EQ(borrowing.source, &source);
    EXPECT_EQ(lines_of(borrowing), (std::vector<std::string>{"line 5"}));
}

} // namespace
} // namespace quarnel::console
