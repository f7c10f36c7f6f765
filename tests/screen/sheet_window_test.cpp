// The sheet viewer: its height, position text, wrapping with hanging indents, find highlighting,
// the transcript sheet's full height, closing when there is no room, and outside text made safe.

#include <gtest/gtest.h>

#include "screen/sheet_window.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// Draws small sheets into frames of chosen sizes and checks both the lines and what the drawing
// writes back into the SheetState. sheet_of() makes an open sheet with plain entries;
// sheet_window_draw wraps them, fits the box into the free rows and stores values such as height,
// body_rows, total_rows and first_row. sheet_find_next gets only the sheet, so the search tests go
// through find_sheet(), which draws once beforehand to fill in those counts. Text is compared
// through window_show, colour sequences on the raw lines.
app::SheetState sheet_of(std::vector<std::string> texts, uint8_t kind = app::SHEET_VIEW_KIND_KEYS_TABLE)
{
    app::SheetState sheet;
    sheet.open = true;
    sheet.kind = kind;
    sheet.title = "keys";
    sheet.key_line = "Esc close";
    for (std::string& text : texts)
        sheet.entries.push_back({std::move(text), 0});
    return sheet;
}

TEST(SheetWindow, ShortSheetInATallWindow)
{
    app::SheetState sheet = sheet_of({"one", "two", "three"});
    render::FrameLines lines;
    const WindowDrawn drawn = sheet_window_draw(sheet, box_plain_roles(), {30, 40, true}, lines);
    ASSERT_TRUE(drawn.drawn);
    EXPECT_EQ(drawn.top, 0u);
    EXPECT_FALSE(drawn.cursor);
    // The frame around the text takes 4 rows (top border, separator, key line, bottom border), so
    // 3 lines of text give 3 + 4 = 7, far below the 40 rows of the window.
    EXPECT_EQ(sheet.height, 7u);
    const WindowShownFrame shown = window_show(lines, 30, 40);
    const std::vector<std::string> expected = {
        "\u256D keys " + window_repeat("\u2500", 22) + "\u256E",
        window_box_row("one", 26),
        window_box_row("two", 26),
        window_box_row("three", 26),
        "\u251C" + window_repeat("\u2500", 28) + "\u2524",
        window_box_row("Esc close", 26),
        "\u2570" + window_repeat("\u2500", 28) + "\u256F",
    };
    EXPECT_EQ(shown.rows, expected);
}

TEST(SheetWindow, PositionAtTopAndAtEnd)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i)
        texts.push_back("line " + std::to_string(i));
    app::SheetState sheet = sheet_of(texts);
    // 12 rows full screen: 11 free, body 7 of 30.
    render::FrameLines lines;
    sheet_window_draw(sheet, box_plain_roles(), {40, 12, true}, lines);
    // The 11 free rows less the 4 of the frame leave 7 for text.
    EXPECT_EQ(sheet.body_rows, 7u);
    EXPECT_NE(window_show(lines, 40, 12).rows[0].find("1\u20137 of 30"), std::string::npos);
    EXPECT_EQ(window_show(lines, 40, 12).rows[1], window_box_row("line 0", 36));

    // follow_end is a request for one drawing: it moves the view to the last full one, from row 30
    // - 7 = 23 and so shown as 24 to 30, and is then cleared so that later scrolling is not pulled
    // back to the end.
    sheet.follow_end = true;
    // The same lines are used again, so the count goes back to 0 and the new top border is row 0
    // once more.
    lines.count = 0;
    sheet_window_draw(sheet, box_plain_roles(), {40, 12, true}, lines);
    EXPECT_NE(window_show(lines, 40, 12).rows[0].find("24\u201330 of 30"), std::string::npos);
    EXPECT_EQ(window_show(lines, 40, 12).rows[7], window_box_row("line 29", 36));
    EXPECT_FALSE(sheet.follow_end);

    // A window's own text stands in place of the position.
    sheet.position = "12/30";
    lines.count = 0;
    sheet_window_draw(sheet, box_plain_roles(), {40, 12, true}, lines);
    // The position takes cells from the border, not from the width: 7 for the corner and title, 25
    // dashes, 7 for the position with its spaces and 1 for the corner make 40.
    EXPECT_EQ(window_show(lines, 40, 12).rows[0], "\u256D keys " + window_repeat("\u2500", 25) + " 12/30 \u256E");
}

TEST(SheetWindow, NarrowingRecountsAndReturnsToTheTop)
{
    app::SheetState sheet = sheet_of({std::string(50, 'a'), "b"});
    render::FrameLines lines;
    sheet_window_draw(sheet, box_plain_roles(), {60, 30, true}, lines);
    // At width 60 there are 56 inner cells, so the 50 letters fit in one row.
    EXPECT_EQ(sheet.total_rows, 2u);
    sheet.first_row = 1;
    lines.count = 0;
    sheet_window_draw(sheet, box_plain_roles(), {30, 30, true}, lines);
    EXPECT_EQ(sheet.total_rows, 3u); // 50 cells at 26 wrap to two rows
    EXPECT_EQ(sheet.counted_width, 26u);
    // Row numbers counted at the old width no longer point at the same text. All 3 rows fit in
    // this window too, so 0 is the only start of a full view.
    EXPECT_EQ(sheet.first_row, 0u);
}

TEST(SheetWindow, HangingIndentAndWideMarkers)
{
    EXPECT_EQ(text_hanging_indent("- item"), 2u);
    // The indent reaches the first letter of the item: 2 spaces, 3 cells of "12." and 1 space make
    // 6.
    EXPECT_EQ(text_hanging_indent("  12. item"), 6u);
    // The bullet is 3 bytes in UTF-8 but counts as one cell; an indent measured in bytes would be
    // 4.
    EXPECT_EQ(text_hanging_indent("\u2022 dot"), 2u);
    EXPECT_EQ(text_hanging_indent("plain"), 0u);

    app::SheetState sheet = sheet_of({"- alpha beta gamma delta epsilon"});
    render::FrameLines lines;
    sheet_window_draw(sheet, box_plain_roles(), {24, 30, true}, lines); // inner 20
    WindowShownFrame shown = window_show(lines, 24, 30);
    // "- alpha beta gamma" takes 18 of the 20 cells and " delta" needs 6 more, so the row breaks
    // there and the next one starts below "alpha".
    EXPECT_EQ(shown.rows[1], window_box_row("- alpha beta gamma", 20));
    EXPECT_EQ(shown.rows[2], window_box_row("  delta epsilon", 20));

    // An indent over half the inner width wraps at the left.
    app::SheetState deep = sheet_of({std::string(12, ' ') + "- alpha beta gamma"});
    lines.count = 0;
    sheet_window_draw(deep, box_plain_roles(), {24, 30, true}, lines);
    shown = window_show(lines, 24, 30);
    // Here the indent would be 12 + 2 = 14, more than half of 20, and would leave only 6 cells a
    // row; the second row therefore starts at the left edge.
    EXPECT_EQ(shown.rows[2], window_box_row("beta gamma", 20));
}

TEST(SheetWindow, FindHighlightIgnoresAsciiCase)
{
    const WindowRoles roles = box_colour_roles();
    app::SheetState sheet = sheet_of({"all fine", "an Error here", "ok"});
    sheet.find_text = "ERROR";
    render::FrameLines lines;
    sheet_window_draw(sheet, roles, {40, 30, true}, lines);
    EXPECT_EQ(lines.lines[1].find(roles.selected), std::string::npos);
    // The sequence stands before "an", not before "Error": the whole row with the match is
    // highlighted, not just the found word.
    EXPECT_NE(lines.lines[2].find(std::string(roles.selected) + "an Error here"), std::string::npos);

    // The highlight can be switched off while find_text stays set.
    sheet.find_highlight_off = true;
    lines.count = 0;
    sheet_window_draw(sheet, roles, {40, 30, true}, lines);
    EXPECT_EQ(lines.lines[2].find(roles.selected), std::string::npos);
}

// The transcript sheet's diff and letter lines take the theme's own sequences of their roles
// (added, removed, letters), as the other roles do; a role the theme does not name stays plain text.
TEST(SheetWindow, LinesTakeTheSequenceOfTheirThemeRole)
{
    app::Theme theme;
    for (size_t i = 0; i < theme.styles.size(); ++i)
        theme.styles[i] = "\x1b[" + std::to_string(100 + i) + "m";
    const WindowRoles roles = window_roles_from(theme);
    app::SheetState sheet = sheet_of({"said", "dim", "added", "removed", "caution", "letter"});
    const std::vector<std::pair<uint8_t, std::string>> cases = {{0, "said"},    {6, "dim"},      {8, "added"},
                                                                {9, "removed"}, {14, "caution"}, {15, "letter"}};
    for (size_t i = 0; i < cases.size(); ++i)
        sheet.entries[i].role = cases[i].first;
    render::FrameLines lines;
    sheet_window_draw(sheet, roles, {40, 30, true}, lines);
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string wanted = theme.styles[cases[i].first] + cases[i].second;
        EXPECT_NE(lines.lines[1 + i].find(wanted), std::string::npos) << int(cases[i].first) << ": " << lines.lines[1 + i];
    }
}

// A sheet of 40 one-row lines in a window with 7 rows of text (its last full view starts at 33).
app::SheetState find_sheet(std::vector<std::pair<size_t, std::string>> marked)
{
    std::vector<std::string> texts(40, "x");
    for (auto& [row, text] : marked)
        texts[row] = std::move(text);
    app::SheetState sheet = sheet_of(texts);
    render::FrameLines lines;
    // This drawing leaves 40 total rows and 7 body rows in the sheet. The search has no frame size
    // of its own and needs them to stop at 40 - 7 = 33.
    sheet_window_draw(sheet, box_plain_roles(), {40, 12, true}, lines);
    return sheet;
}

TEST(SheetFind, NextAndPreviousSkipTheTopRowAndWrap)
{
    app::SheetState sheet = find_sheet({{5, "needle"}, {12, "NEEDLE"}, {20, "Needle"}});
    sheet.find_text = "needle";
    struct Step {
        uint64_t from;
        bool forward;
        uint64_t to;
    };
    // Rows 5, 12 and 20 match. From 12 the search goes to 20 or 5 and not to 12 itself, or
    // repeated searches would never move; from 20 forward and from 5 backward it wraps. All three
    // rows are below 33, so the last full view does not change the results.
    for (const Step& step : std::vector<Step>{{12, true, 20}, {12, false, 5}, {20, true, 5}, {5, false, 20}, {0, true, 5}}) {
        sheet.first_row = step.from;
        sheet_find_next(sheet, step.forward);
        EXPECT_EQ(sheet.first_row, step.to) << step.from << (step.forward ? " forward" : " backward");
    }
}

TEST(SheetFind, ASingleMatchOnTheTopRowWrapsBackToItself)
{
    app::SheetState sheet = find_sheet({{7, "only one"}});
    sheet.find_text = "ONLY";
    for (bool forward : {true, false}) {
        sheet.first_row = 7;
        sheet_find_next(sheet, forward);
        // Row 7 is both the start and the only match, so either direction has to end where it
        // began.
        EXPECT_EQ(sheet.first_row, 7u);
    }
}

TEST(SheetFind, OnlyAsciiLettersFoldAndNoMatchLeavesTheView)
{
    app::SheetState sheet = find_sheet({{9, "\u041E\u0448\u0438\u0431\u043A\u0430"}}); // "Ошибка"
    sheet.first_row = 3;
    sheet.find_text = "\u043E\u0448\u0438\u0431\u043A\u0430"; // "ошибка"
    sheet_find_next(sheet, true);
    EXPECT_EQ(sheet.first_row, 3u) << "a non-ASCII letter matches only in its own case";
    // Without its first letter the word is the same in both texts, so it is found, and in the
    // middle of a word.
    sheet.find_text = "\u0448\u0438\u0431\u043A\u0430";
    sheet_find_next(sheet, true);
    EXPECT_EQ(sheet.first_row, 9u);
}

TEST(SheetFind, AMatchNearTheEndScrollsOnlyToTheLastFullView)
{
    app::SheetState sheet = find_sheet({{38, "the end"}});
    sheet.find_text = "end";
    sheet_find_next(sheet, true);
    // Starting at 38 would show two lines and leave five rows empty. From 33 the view is full and
    // the match is its sixth line, 38 - 33 = 5 rows below the top.
    EXPECT_EQ(sheet.first_row, 33u);
}

TEST(SheetFind, AFindRequestShowsTheLastMatch)
{
    app::SheetState sheet = find_sheet({{4, "error one"}, {15, "error two"}, {36, "x"}});
    sheet.find_text = "Error";
    // The request is carried out by the next drawing and takes the last match, row 15; a forward
    // search from the top would stop at row 4.
    sheet.go_to_find = true;
    render::FrameLines lines;
    sheet_window_draw(sheet, box_plain_roles(), {40, 12, true}, lines);
    EXPECT_EQ(sheet.first_row, 15u);
}

TEST(SheetWindow, TranscriptSheetTakesEveryFreeRow)
{
    app::SheetState sheet = sheet_of({"only"}, app::SHEET_VIEW_KIND_TRANSCRIPT);
    render::FrameLines lines;
    sheet_window_draw(sheet, box_plain_roles(), {30, 15, false}, lines); // inline: 13 free
    // Inline drawing leaves 2 of the 15 rows free, where full screen leaves 1. The single line of
    // text would need only 5 rows, but this kind fills all 13.
    EXPECT_EQ(sheet.height, 13u);
    EXPECT_EQ(lines.count, 13u);
    const WindowShownFrame shown = window_show(lines, 30, 15);
    EXPECT_EQ(shown.rows[1], window_box_row("only", 26));
    // 13 - 4 = 9 rows of text, in rows 1 to 9: the first has the entry and the other 8 are blank
    // but keep their side borders.
    for (size_t row = 2; row < 10; ++row)
        EXPECT_EQ(shown.rows[row], window_box_row("", 26)) << row;
}

TEST(SheetWindow, ClosesWhenThereIsNoRoom)
{
    struct Case {
        uint16_t width;
        uint16_t rows;
        bool drawn;
    };
    // The pairs sit on either side of the limits: 24 cells of width, and 5 free rows, which full
    // screen means 6 rows in all, for one line of text and the 4 rows of the frame.
    for (const Case c : {Case{23, 30, false}, Case{24, 30, true}, Case{40, 5, false}, Case{40, 6, true}}) {
        // The sheet is made anew for each case, because a drawing without room clears open and
        // kind in the sheet itself.
        app::SheetState sheet = sheet_of({"a"});
        render::FrameLines lines;
        const WindowDrawn drawn = sheet_window_draw(sheet, box_plain_roles(), {c.width, c.rows, true}, lines);
        EXPECT_EQ(drawn.drawn, c.drawn) << c.width << "x" << c.rows;
        EXPECT_EQ(sheet.open, c.drawn);
        EXPECT_EQ(sheet.kind, c.drawn ? app::SHEET_VIEW_KIND_KEYS_TABLE : app::SHEET_VIEW_KIND_NONE);
        EXPECT_EQ(lines.count, c.drawn ? 5u : 0u);
    }
}

TEST(SheetWindow, OutsideTextIsMadeSafe)
{
    // Entries, title and key line are three separate ways for outside text to reach the screen, so
    // all three get the same control characters; the tab is one as well.
    app::SheetState sheet = sheet_of({WINDOW_HOSTILE, "tab\there"});
    sheet.title = WINDOW_HOSTILE;
    sheet.key_line = WINDOW_HOSTILE;
    render::FrameLines lines;
    sheet_window_draw(sheet, box_plain_roles(), {80, 30, true}, lines);
    EXPECT_TRUE(window_all_free_of_controls(lines));
    // The escape character is shown as ^[ and the rest of its sequence stays as ordinary text, so
    // the reader sees what was there and the terminal does not act on it.
    EXPECT_NE(lines.lines[1].find("ok^[[31mred"), std::string::npos);
}

} // namespace
} // namespace quarnel::screen
