// Box rows, effort cells and the text cutting under them, as exact styled text.

#include "render/box_rows.h"
#include "render/text_fit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "console/width.h"

namespace quarnel::render {
namespace {

// Each role has its own escape sequence, so an expected string shows which role coloured which
// part.
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view PROMPT = "\x1b[36m";
constexpr std::string_view TEXT = "\x1b[37m";
constexpr std::string_view OVER = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";

BoxRoles box_test_roles()
{
    // The five effort colours are readable tags instead of escape sequences; they are compared as
    // text and never reach a terminal.
    return {TEXT, PROMPT, DIM, OVER, {"<lo>", "<me>", "<hi>", "<xh>", "<mx>"}, RESET};
}

// A string_view has no operator+ with a literal, so one operand is turned into a string.
std::string s(std::string_view text) { return std::string(text); }

TEST(TextFit, CutsByCellsWithEllipsis)
{
    struct Case {
        std::string_view text;
        uint64_t width;
        std::string_view out;
        uint64_t cells;
    };
    // A cut keeps one cell for the ellipsis. Three wide characters need 6 cells; at width 4, 3
    // cells remain, one character takes 2 and the result is 3 cells, less than allowed. Escape
    // sequences count as no cells, so the bold word fits in 4.
    const Case cases[] = {
        {"hello", 5, "hello", 5},
        {"hello", 4, "hel\u2026", 4},
        {"hello", 0, "", 0},
        {"\u4e2d\u6587\u5b57", 5, "\u4e2d\u6587\u2026", 5}, // wide characters never split
        {"\u4e2d\u6587\u5b57", 4, "\u4e2d\u2026", 3},
        {"a\U0001F600b", 3, "a\u2026", 2},
        {"a\U0001F600b", 4, "a\U0001F600b", 4},
        {"\x1b[1mbold\x1b[0m", 4, "\x1b[1mbold\x1b[0m", 4},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(push_text_ellipsized(out, c.text, c.width), c.cells) << c.text << " @" << c.width;
        EXPECT_EQ(out, c.out) << c.text << " @" << c.width;
    }
    // This cut adds no ellipsis: 3 cells hold one wide character and the odd cell stays unused.
    EXPECT_EQ(text_fit_width("\u4e2d\u6587", 3), "\u4e2d");
}

TEST(BoxRows, TextRowIsPaddedToTheRightBorder)
{
    const BoxRoles roles = box_test_roles();
    std::string line;
    // A border and a blank on either side take 4 of the 12 cells, leaving 8 for text. "abc" fills
    // 3, so 5 cells of padding and the closing blank precede the border.
    box_text_row_draw(roles, 12, "abc", line);
    EXPECT_EQ(line, s(DIM) + "\u2502 abc" + s(DIM) + "      \u2502" + s(RESET));

    line.clear();
    box_text_row_draw(roles, 12, "abcdefghijkl", line);
    EXPECT_EQ(line, s(DIM) + "\u2502 abcdefg\u2026" + s(DIM) + " \u2502" + s(RESET));
    EXPECT_EQ(console::styled_text_width(line), 12u);

    // Wide characters: a CJK cut that leaves one cell gets a blank before the border.
    for (std::string_view text : {"\u4e2d\u6587\u5b57\u4e2d\u6587", "\U0001F600\U0001F600\U0001F600\U0001F600x",
                                  "\u4e2d", ""}) {
        // These widths leave 0, 1, 5, 6 and 8 cells for text, so wide characters are cut at both
        // odd and even room, and once there is no room at all.
        for (uint64_t width : {4u, 5u, 9u, 10u, 12u}) {
            line.clear();
            box_text_row_draw(roles, width, text, line);
            EXPECT_EQ(console::styled_text_width(line), width) << text << " @" << width;
            EXPECT_TRUE(line.ends_with(" \u2502" + s(RESET)));
        }
    }
}

TEST(BoxRows, NarrowBoxesStillCloseTheirRows)
{
    const BoxRoles plain{};
    std::string line;
    // The borders and their blanks need 4 cells and are kept even when only 3 are asked for, so
    // this row comes out wider than the request.
    box_text_row_draw(plain, 3, "abc", line);
    EXPECT_EQ(line, "\u2502  \u2502");
    line.clear();
    box_text_row_draw(plain, 5, "abc", line);
    EXPECT_EQ(line, "\u2502 \u2026 \u2502");
}

TEST(BoxRows, TwoPartRowCutsTheSecondToWhatRemains)
{
    const BoxRoles roles = box_test_roles();
    FrameLines frame;
    // Of the 10 inner cells the first part takes 2; the second gets 8, seven letters and the
    // ellipsis. Both parts share the one colour.
    box_two_part_row_draw(roles, 14, "\u203a ", "typed text", PROMPT, frame);
    ASSERT_EQ(frame.count, 1u);
    EXPECT_EQ(frame.lines[0], s(DIM) + "\u2502 " + s(PROMPT) + "\u203a typed t\u2026" + s(DIM) + " \u2502" + s(RESET));
    box_two_part_row_draw(roles, 14, "\u203a ", "ok", PROMPT, frame);
    EXPECT_EQ(frame.lines[1], s(DIM) + "\u2502 " + s(PROMPT) + "\u203a ok" + s(DIM) + "       \u2502" + s(RESET));
}

TEST(BoxRows, ScrolledListDrawsOnlyTheView)
{
    const BoxRoles roles{};
    const std::string texts[10] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"};
    FrameLines frame;
    // The view skips 3 rows and shows at most 4, so i3 to i6 are drawn.
    BoxRowScroll scroll{0, 3, 0, 4};
    for (const std::string& text : texts)
        box_rows_draw(scroll, {text, 2}, roles, 8, frame);
    ASSERT_EQ(frame.count, 4u);
    // The row counter goes on for rows above and below the view as well; callers feed every row
    // through the same scroll and learn the total from it.
    EXPECT_EQ(scroll.row, 10u);
    EXPECT_EQ(scroll.shown, 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(frame.lines[i], "\u2502 i" + std::to_string(i + 3) + "   \u2502");

    // A plain row keeps its own colours when it fits, and is cut when it does not.
    FrameLines more;
    BoxRowScroll all{0, 0, 0, 5};
    // The number beside the text is its width in cells, 3 here although the string with its
    // escapes is longer. Width 8 leaves 4 cells for text, so "longer" with its 6 is cut.
    box_rows_draw(all, {"\x1b[31mred\x1b[0m", 3}, roles, 8, more);
    box_rows_draw(all, {"longer", 6}, roles, 8, more);
    // The colour comes from the row itself, since the roles are empty. The two parts join to
    // "ABcdef" and are cut together to 4 cells.
    box_rows_draw(all, {"A", 0, true, "Bcdef", PROMPT}, roles, 8, more);
    EXPECT_EQ(more.lines[0], "\u2502 \x1b[31mred\x1b[0m  \u2502");
    EXPECT_EQ(more.lines[1], "\u2502 lon\u2026 \u2502");
    EXPECT_EQ(more.lines[2], "\u2502 " + s(PROMPT) + "ABc\u2026 \u2502");

    // Reused buffers: a second frame with fewer rows leaves no stale text.
    more.count = 0;
    BoxRowScroll again{0, 0, 0, 1};
    box_rows_draw(again, {"x", 1}, roles, 8, more);
    EXPECT_EQ(more.count, 1u);
    EXPECT_EQ(more.lines[0], "\u2502 x    \u2502");
}

TEST(EffortCells, MarkerFollowsTheFocus)
{
    const BoxRoles roles = box_test_roles();
    // Flags are indexed by column, then row, and columns may differ in length.
    const std::vector<std::vector<uint8_t>> flags = {{0, 1}, {}};
    EffortTableView table{0, flags};
    std::string line;
    effort_cell_draw(table, roles, 0, 0, {EFFORT_CELL_SELECTED, "high"}, 8, line);
    EXPECT_EQ(line, s(PROMPT) + "\u25B8 high" + s(DIM) + "  ");

    // With the focus in another column the selected cell keeps a mark, but a bullet in the text
    // colour in place of the arrow in the prompt colour.
    table.focused_column = 1;
    line.clear();
    effort_cell_draw(table, roles, 0, 0, {EFFORT_CELL_SELECTED, "high"}, 8, line);
    EXPECT_EQ(line, s(TEXT) + "\u2022 high" + s(DIM) + "  ");

    line.clear();
    // Column 1 has no flags at all, so row 3 lies past its end and must count as unflagged. The
    // marker's place takes 2 of the 8 cells even when blank, which leaves 6 for "stand" and the
    // ellipsis.
    effort_cell_draw(table, roles, 1, 3, {EFFORT_CELL_PLAIN, "standard"}, 8, line);
    EXPECT_EQ(line, s(DIM) + "  stand\u2026" + s(DIM));

    line.clear();
    // An empty cell ignores its text and fills the whole width with blanks.
    effort_cell_draw(table, roles, 1, 3, {EFFORT_CELL_EMPTY, "x"}, 4, line);
    EXPECT_EQ(line, s(DIM) + "    ");
}

TEST(EffortCells, FlaggedCellsUseTheOverrideColour)
{
    const BoxRoles roles = box_test_roles();
    const std::vector<std::vector<uint8_t>> flags = {{0, 1}};
    const EffortTableView table{0, flags};
    std::string line;
    // The raised plus and the blank before it belong to the cell's width: 2 for the marker, 2 for
    // "1M" and 2 for the sign leave 2 blanks of 8. The marker keeps the prompt colour and is reset
    // before the override colour starts.
    effort_cell_draw(table, roles, 0, 1, {EFFORT_CELL_SELECTED, "1M"}, 8, line);
    EXPECT_EQ(line, s(PROMPT) + "\u25B8 " + s(RESET) + s(OVER) + "\x1b[1m1M \u207A" + s(RESET) + s(DIM) + "  ");
    line.clear();
    effort_cell_draw(table, roles, 0, 1, {EFFORT_CELL_PLAIN, "1M"}, 8, line);
    EXPECT_EQ(line, s(DIM) + "  " + s(RESET) + s(OVER) + "1M \u207A" + s(RESET) + s(DIM) + "  ");
    // Without colours there is no bold.
    line.clear();
    effort_cell_draw(table, BoxRoles{}, 0, 1, {EFFORT_CELL_SELECTED, "1M"}, 6, line);
    EXPECT_EQ(line, "\u25B8 1M \u207A");
}

TEST(EffortCells, LegendAndColours)
{
    const BoxRoles roles = box_test_roles();
    std::string line;
    // The override colour covers the text up to and including the sign, the rest is dim. The
    // result is the width in cells: 8 for the first part and 16 for the second.
    EXPECT_EQ(override_legend_draw(roles, "yellow \u207A = spec override", 40, line), 24u);
    EXPECT_EQ(line, s(RESET) + s(OVER) + "yellow \u207A" + s(RESET) + s(DIM) + " = spec override");
    line.clear();
    // Without the sign the whole legend is dim, and it is cut like other text.
    EXPECT_EQ(override_legend_draw(roles, "no mark here", 6, line), 6u);
    EXPECT_EQ(line, s(DIM) + "no ma\u2026");

    // Levels are matched in exact lower case; other words yield an empty colour, not a default
    // one.
    const std::pair<std::string_view, std::string_view> words[] = {
        {"low", "<lo>"}, {"medium", "<me>"}, {"high", "<hi>"}, {"xhigh", "<xh>"},
        {"max", "<mx>"}, {"Max", ""}, {"off", ""}, {"", ""},
    };
    for (auto [word, colour] : words)
        EXPECT_EQ(effort_level_colour(roles.effort, word), colour) << word;
}

} // namespace
} // namespace quarnel::render
