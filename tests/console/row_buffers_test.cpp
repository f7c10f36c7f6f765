// The writers' per-row buffers: growing, shrinking, storing past the end, and the buffers kept
// (not reallocated) across frames and full redraws.

#include "console/fullscreen_view.h"
#include "console/row_buffers.h"

#include <gtest/gtest.h>

namespace quarnel::console {
namespace {

using Rows = std::vector<std::string>;

// Growing from 3 rows to 5 must leave the first three texts alone and give both new rows their
// capacity up front. Shrinking to 2 drops rows from the end, and 0 is a valid size that empties
// the list.
TEST(RowBuffers, ResizeGrowsWithEmptyReservedBuffersAndDropsTheSurplus)
{
    Rows rows{"a", "b", "c"};
    row_buffers_resize(rows, 5);
    EXPECT_EQ(rows, (Rows{"a", "b", "c", "", ""}));
    EXPECT_GE(rows[3].capacity(), ROW_BUFFER_CAPACITY);
    EXPECT_GE(rows[4].capacity(), ROW_BUFFER_CAPACITY);
    row_buffers_resize(rows, 2);
    EXPECT_EQ(rows, (Rows{"a", "b"}));
    row_buffers_resize(rows, 0);
    EXPECT_TRUE(rows.empty());
}

TEST(RowBuffers, StoreReplacesOneRowAndGrowsTheListUpToIt)
{
    struct Case {
        Rows before;
        size_t row;
        std::string text;
        Rows after;
    };
    const Case cases[] = {
        {{}, 0, "x", {"x"}},
        {{}, 3, "x", {"", "", "", "x"}},
        {{"a", "b"}, 1, "long row text", {"a", "long row text"}},
        {{"a", "b"}, 0, "", {"", "b"}},
        {{"a"}, 2, "c", {"a", "", "c"}},
    };
    for (const Case& c : cases) {
        Rows rows = c.before;
        row_cache_store(rows, c.row, c.text);
        EXPECT_EQ(rows, c.after) << "row " << c.row << " of " << c.before.size();
        // Only rows added by the call are checked, since those in `before` are ordinary strings
        // with nothing reserved. For {"a"} with row 2, that means rows 1 and 2: the filler row is
        // reserved like the stored one.
        for (size_t i = c.before.size(); i < rows.size(); ++i)
            EXPECT_GE(rows[i].capacity(), ROW_BUFFER_CAPACITY) << "new row " << i;
    }
}

TEST(RowBuffers, StoringIntoAKnownRowKeepsItsBuffer)
{
    Rows rows;
    row_cache_store(rows, 0, "first");
    const char* buffer = rows[0].data();
    // The longest text used here is one byte short of the reserved capacity, so it fits without
    // growing. An unchanged data pointer then shows that the text was copied into the existing
    // buffer.
    row_cache_store(rows, 0, std::string(ROW_BUFFER_CAPACITY - 1, 'y'));
    EXPECT_EQ(rows[0].data(), buffer);
}

std::string draw_rows(FullscreenView& view, const Rows& live)
{
    ScreenFrame frame;
    frame.live_lines = live;
    frame.live_fills_screen = true;
    return std::string(fullscreen_view_draw(view, frame));
}

TEST(RowBuffers, TheFullScreenWriterReusesItsRowBuffersAcrossAFullRedraw)
{
    FullscreenView view = fullscreen_view_create(40, 3);
    draw_rows(view, {"one", "two", "three"});
    ASSERT_EQ(view.rows_written, (Rows{"one", "two", "three"}));
    // Addresses after the first draw, to be compared after the second. The test depends on the new
    // texts being shorter than the reserved capacity.
    std::vector<const char*> buffers;
    for (const std::string& row : view.rows_written) {
        EXPECT_GE(row.capacity(), ROW_BUFFER_CAPACITY);
        buffers.push_back(row.data());
    }

    view.full_redraw = true;
    const std::string bytes = draw_rows(view, {"uno", "dos", "tres"});
    // Cursor home plus erase screen shows that the full redraw really took place; without it the
    // equal pointers below would say nothing about that path.
    EXPECT_NE(bytes.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_EQ(view.rows_written, (Rows{"uno", "dos", "tres"}));
    for (size_t r = 0; r < buffers.size(); ++r)
        EXPECT_EQ(view.rows_written[r].data(), buffers[r]) << "row " << r;
}

TEST(RowBuffers, RowsBeyondASmallerScreenAreDropped)
{
    FullscreenView view = fullscreen_view_create(40, 4);
    draw_rows(view, {"a", "b", "c", "d"});
    fullscreen_resize(view, 40, 2);
    draw_rows(view, {"a", "b"});
    // The three per-row lists have to shrink together, from 4 entries to 2, to stay in step with
    // the screen height.
    EXPECT_EQ(view.rows_written, (Rows{"a", "b"}));
    EXPECT_EQ(view.rows_rest.size(), 2u);
    EXPECT_EQ(view.composed_rows.size(), 2u);
}

} // namespace
} // namespace quarnel::console
