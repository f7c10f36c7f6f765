// Stepping through a text row by row as it wraps: rows inside a line, line feeds, empty lines and
// the empty last row after a final line feed.
#include "render/row_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::render {
namespace {

// Every row start from the text's start, as the stepping finds them.
std::vector<size_t> row_starts(std::string_view text, uint64_t width)
{
    std::vector<size_t> starts = {0};
    size_t position = 0;
    for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
        const RowStep step = wrapped_row_next(text, position, width);
        if (!step.more)
            return starts;
        EXPECT_GT(step.next, position) << "every step moves on";
        position = step.next;
        starts.push_back(position);
    }
    ADD_FAILURE() << "the stepping did not end";
    return starts;
}

TEST(RowStep, RowsLinesAndTheEmptyLastRow)
{
    EXPECT_EQ(wrapped_row_next("short", 0, 20), (RowStep{false, 5}));
    EXPECT_EQ(row_starts("short", 20), (std::vector<size_t>{0}));
    // A line cut at its last space: "alpha beta gamma" at 11 cells.
    EXPECT_EQ(row_starts("alpha beta gamma", 11), (std::vector<size_t>{0, 11}));
    // From a line's last row to the next line, even an empty one; a final line feed has a row.
    EXPECT_EQ(row_starts("ab\n\ncd\n", 10), (std::vector<size_t>{0, 3, 4, 7}));
    EXPECT_EQ(wrapped_row_next("ab\n", 3, 10), (RowStep{false, 3}));
    // A long word is cut hard; a step from the middle of the text finds its line.
    EXPECT_EQ(row_starts("x\nabcdefgh", 3), (std::vector<size_t>{0, 2, 5, 8}));
    EXPECT_EQ(wrapped_row_next("x\nabcdefgh", 5, 3), (RowStep{true, 8}));
    EXPECT_EQ(row_starts("", 5), (std::vector<size_t>{0}));
}

} // namespace
} // namespace quarnel::render
