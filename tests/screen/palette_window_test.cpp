// The command palette: its message when too small, the filter line and cursor, "nothing
// matches", scrolling the selection, the name column and outside text made safe.

#include <gtest/gtest.h>

#include "screen/palette_window.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// Builds an open palette in which filtered lists every item's index in order. Filter text and
// filtered are separate fields, and the draw takes filtered as it is given, so a test that wants
// "nothing matches" has to clear the list itself.
app::PaletteState palette_of(size_t items)
{
    app::PaletteState palette;
    palette.open = true;
    palette.title = "commands";
    for (size_t i = 0; i < items; ++i)
        palette.items.push_back({"item" + std::to_string(i), "does " + std::to_string(i), ""});
    for (size_t i = 0; i < items; ++i)
        palette.filtered.push_back(i);
    return palette;
}

TEST(PaletteWindow, TooSmallShowsOneLineWithTheCursorAtItsStart)
{
    // One frame is too narrow at 29 columns, the other too low at 7 rows; either is enough to give
    // up the window.
    for (const WindowFrame frame : {WindowFrame{29, 40, true}, WindowFrame{60, 7, true}}) {
        app::PaletteState palette = palette_of(3);
        render::FrameLines lines;
        // A line already in the frame shows that the cursor's row is counted in the whole frame:
        // it comes out as 1, not 0.
        render::frame_next_line(lines) = "above";
        const WindowDrawn drawn = palette_window_draw(palette, box_plain_roles(), frame, lines);
        ASSERT_EQ(lines.count, 2u);
        // At width 29 the message is cut to 28 characters and the ellipsis; at 60 it stands
        // without one.
        EXPECT_EQ(lines.lines[1], std::string(PALETTE_TOO_SMALL).substr(0, frame.width < 44 ? 28 : 44)
                                      + (frame.width < 44 ? "\u2026" : ""));
        ASSERT_TRUE(drawn.cursor);
        EXPECT_EQ(*drawn.cursor, (std::pair<size_t, uint64_t>{1, 0}));
        EXPECT_EQ(palette.height, 0u);
    }
}

TEST(PaletteWindow, NothingMatches)
{
    app::PaletteState palette = palette_of(4);
    palette.filter = "zzz";
    palette.filtered.clear();
    render::FrameLines lines;
    palette_window_draw(palette, box_plain_roles(), {64, 30, true}, lines);
    const WindowShownFrame shown = window_show(lines, 64, 30);
    // The height follows the number of items, not of matches: with 0 of 4 matching, four list rows
    // are still kept, so the window does not shrink while a filter is typed.
    ASSERT_EQ(lines.count, 10u); // 4 rows + 6
    EXPECT_NE(shown.rows[0].find(" 0/4 "), std::string::npos);
    EXPECT_EQ(shown.rows[3], window_box_row("nothing matches", 60));
    EXPECT_EQ(shown.rows[4], window_box_row("", 60));
    EXPECT_EQ(shown.rows[8], window_box_row("type to filter \u00B7 \u2191\u2193 choose \u00B7 Enter \u2014 do it \u00B7 Esc \u2014 close", 60));
}

TEST(PaletteWindow, RowsFilterLineAndCursor)
{
    app::PaletteState palette = palette_of(2);
    palette.items[1].key = "Ctrl+K";
    palette.selected = 1;
    palette.filter = "it";
    render::FrameLines lines;
    const WindowDrawn drawn = palette_window_draw(palette, box_plain_roles(), {40, 30, true}, lines);
    const WindowShownFrame shown = window_show(lines, 40, 30, drawn.cursor);
    EXPECT_EQ(shown.rows[1], window_box_row("\u203A it", 36));
    EXPECT_EQ(shown.cursor_row, 1);
    // Two cells of box edge and padding, two for "› ", and two for the typed "it": the cursor
    // stands right behind the text.
    EXPECT_EQ(shown.cursor_col, 2 + 2 + 2);
    EXPECT_EQ(shown.rows[3], window_box_row("  item0  does 0", 36));
    // The key is set against the right edge: 15 cells of marker, name and description, 15 blanks
    // and 6 cells of "Ctrl+K" fill the inner 36.
    EXPECT_EQ(shown.rows[4], window_box_row("\u203A item1  does 1               Ctrl+K", 36));
}

TEST(PaletteWindow, LongFilterShowsItsEnd)
{
    app::PaletteState palette = palette_of(1);
    palette.filter = std::string(20, 'a') + std::string(20, 'b');
    render::FrameLines lines;
    const WindowDrawn drawn = palette_window_draw(palette, box_plain_roles(), {34, 30, true}, lines); // inner 30
    const WindowShownFrame shown = window_show(lines, 34, 30, drawn.cursor);
    // Of 30 inner cells the mark takes 2 and one is kept for the cursor, so 27 of the 40
    // characters fit. The start is dropped, because the end is where typing goes on.
    EXPECT_EQ(shown.rows[1], window_box_row("\u203A " + std::string(7, 'a') + std::string(20, 'b'), 30));
    EXPECT_EQ(shown.cursor_col, 2 + 2 + 27);
}

TEST(PaletteWindow, SelectionBelowTheViewScrollsByOneRow)
{
    app::PaletteState palette = palette_of(20);
    render::FrameLines lines;
    // The first item shown is kept in the palette between draws and moves only as far as the
    // selection needs. Five rows from item 0 show 0 to 4, so selecting 5 moves the start to 1, and
    // selecting 0 brings it back.
    palette_window_draw(palette, box_plain_roles(), {40, 12, true}, lines); // 11 free: 5 rows
    EXPECT_EQ(palette.visible, 5u);
    EXPECT_EQ(palette.height, 11u);
    palette.selected = 5;
    lines.count = 0;
    palette_window_draw(palette, box_plain_roles(), {40, 12, true}, lines);
    EXPECT_EQ(palette.first, 1u);
    palette.selected = 0;
    lines.count = 0;
    palette_window_draw(palette, box_plain_roles(), {40, 12, true}, lines);
    EXPECT_EQ(palette.first, 0u);
}

TEST(PaletteWindow, NameColumnByInnerWidth)
{
    // The column is made of 2 cells of marker, the name column and a gap of 2. The box edge and
    // its padding are not in it and are added in the check.
    struct Case {
        uint16_t width;
        size_t description_column; // where the description starts inside the row
    };
    // inner 37 → an 18-cell name column; inner 60 → half, 30, with a 40-cell name.
    for (const Case c : {Case{41, 2 + 18 + 2}, Case{64, 2 + 30 + 2}}) {
        app::PaletteState palette = palette_of(1);
        palette.items[0].name = std::string(40, 'n');
        palette.items[0].description = "D";
        render::FrameLines lines;
        palette_window_draw(palette, box_plain_roles(), {c.width, 30, true}, lines);
        const std::string row = window_show(lines, c.width, 30).rows[3];
        size_t cells = 0;
        // find gives a byte offset, but the box edge and the ellipsis take several bytes in one
        // cell. Skipping UTF-8 continuation bytes (10xxxxxx) counts characters, which equal cells
        // here since none of them is wide. Width 41 gives 2 + 22 = 24.
        for (size_t i = 0; i < row.find('D'); ++i)
            cells += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
        EXPECT_EQ(cells, 2 + c.description_column) << c.width;
    }
}

TEST(PaletteWindow, RoleFilterLinesJoinedByAReturnMark)
{
    app::PaletteState palette = palette_of(1);
    palette.filter = "/role be brief\r\nand kind";
    palette.filtered.clear();
    render::FrameLines lines;
    palette_window_draw(palette, box_plain_roles(), {60, 30, true}, lines);
    // CR and LF together make one mark, not two, and the filter stays on a single row of the box.
    EXPECT_EQ(window_show(lines, 60, 30).rows[1], window_box_row("\u203A /role be brief \u21B5 and kind", 56));
}

TEST(PaletteWindow, OutsideTextIsMadeSafe)
{
    app::PaletteState palette = palette_of(1);
    // Each text of the item, the filter and the title are hostile at once, so a field drawn
    // without being made safe shows up in the check over all lines.
    palette.items[0] = {WINDOW_HOSTILE, WINDOW_HOSTILE, WINDOW_HOSTILE};
    palette.filter = WINDOW_HOSTILE;
    palette.title = WINDOW_HOSTILE;
    render::FrameLines lines;
    palette_window_draw(palette, box_plain_roles(), {120, 30, true}, lines);
    EXPECT_TRUE(window_all_free_of_controls(lines));
}

} // namespace
} // namespace quarnel::screen
