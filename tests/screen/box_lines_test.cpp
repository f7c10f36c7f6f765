// The four box line builders and the reused frame lines.

#include "screen/button_row.h"

#include "tests/screen/window_test_util.h"

#include <gtest/gtest.h>

namespace quarnel::screen {
namespace {

using test_util::box_colour_roles;
using test_util::box_plain_roles;

// The rule character takes three bytes in UTF-8, so the string cannot be made by repeating a char;
// n counts cells, not bytes.
std::string box_rule(size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += "\u2500";
    return out;
}

std::string box_top(uint64_t width, std::string_view title, std::string_view right)
{
    render::FrameLines lines;
    frame_push_box_pair(box_plain_roles(), width, title, right, lines);
    return lines.lines[0];
}

// The right-hand text is shown when the title and it, each with two spaces, take less than the
// inner width, so at least one rule cell stays between them.
TEST(BoxLines, TopLineHoldsTheTitleAndARightHandTextWhenARuleCellStays)
{
    struct Case {
        uint64_t width;
        std::string_view title;
        std::string_view right;
        std::string out;
    };
    // At width 20 the inner width is 18: the title part takes 6 and the rule 12, or 4 once " 2 of
    // 3 " takes 8. At 17 the inner 15 is just above 14 and one cell of rule is left. At 10 the cut
    // title fills all 8 inner cells, and at 2 only the corners fit.
    const Case cases[] = {
        {20, "jobs", "", "\u256D jobs " + box_rule(12) + "\u256E"},
        {20, "jobs", "2 of 3", "\u256D jobs " + box_rule(4) + " 2 of 3 \u256E"},
        // 6 + 6 + 2 = 14 is not below 14: no rule cell would stay, so no right-hand text.
        {16, "jobs", "2 of 3", "\u256D jobs " + box_rule(8) + "\u256E"},
        {17, "jobs", "2 of 3", "\u256D jobs " + box_rule(1) + " 2 of 3 \u256E"},
        // A title wider than the inner width is cut and no rule is drawn.
        {10, "background jobs", "x", "\u256D backgr\u2026\u256E"},
        {2, "t", "", "\u256D\u256E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box_top(c.width, c.title, c.right), c.out) << c.width << " " << c.title;

    render::FrameLines lines;
    // With colours, the title switches to its own and then back to dim for the rule, and one reset
    // ends the line. The codes take no cells: 7 of rule still make a width of 12.
    frame_push_box_pair(box_colour_roles(), 12, "t", "", lines);
    EXPECT_EQ(lines.lines[0], "\x1b[2m\u256D \x1b[36mt\x1b[2m " + box_rule(7) + "\u256E\x1b[0m");
}

TEST(BoxLines, TextButtonsAndBorders)
{
    render::FrameLines lines;
    const WindowRoles plain = box_plain_roles();
    // A text row keeps 4 cells for the borders and their spaces. At width 10 that leaves 6, so the
    // long text becomes five characters and the ellipsis.
    frame_push_box_text(plain, 10, "", plain.text, lines);
    frame_push_box_text(plain, 10, "a long text", plain.text, lines);
    frame_push_box_border(plain, 2, "\u2570", "\u256F", lines);
    frame_push_box_border(plain, 5, "\u251C", "\u2524", lines);
    // Both buttons need 7 + 2 + 6 = 15 cells and fit in the inner 16. In the next call the inner
    // width is 8, so the second button is dropped whole and not cut.
    frame_push_box_buttons(ButtonRow{{"yes", "no"}, 1}, plain, 20, lines);
    frame_push_box_buttons(ButtonRow{{"yes", "no"}, 0}, plain, 12, lines);
    ASSERT_EQ(lines.count, 6u);
    EXPECT_EQ(lines.lines[0], "\u2502        \u2502");
    EXPECT_EQ(lines.lines[1], "\u2502 a lon\u2026 \u2502");
    EXPECT_EQ(lines.lines[2], "\u2570\u256F");
    EXPECT_EQ(lines.lines[3], "\u251C" + box_rule(3) + "\u2524");
    EXPECT_EQ(lines.lines[4], "\u2502 [ yes ]  [ no ]  \u2502");
    EXPECT_EQ(lines.lines[5], "\u2502 [ yes ]  \u2502");
    render::FrameLines narrow;
    // The first button is treated differently: with 5 cells inside it is cut with an ellipsis, so
    // that the row is not left empty.
    frame_push_box_buttons(ButtonRow{{"accept", "no"}, 0}, plain, 9, narrow);
    EXPECT_EQ(narrow.lines[0], "\u2502 [ ac\u2026 \u2502");

    std::string colour;
    const WindowRoles roles = box_colour_roles();
    // The result counts cells and not bytes: 5 + 2 + 5 = 12, whatever the colour codes add to the
    // string.
    EXPECT_EQ(button_row_push(ButtonRow{{"a", "b"}, 1}, roles, 40, colour), 12u);
    EXPECT_EQ(colour, "\x1b[2m[ a ]\x1b[0m\x1b[2m  \x1b[0m\x1b[7m\x1b[36m[ b ]\x1b[0m");
}

TEST(BoxLines, DrawingTheSameFrameTwiceReusesTheLineBuffers)
{
    render::FrameLines lines;
    auto draw = [&] {
        // Setting the count to 0 starts a new frame but keeps the strings and their memory, which
        // is what the test is about.
        lines.count = 0;
        frame_push_box_pair(box_plain_roles(), 30, "title", "1", lines);
        frame_push_box_text(box_plain_roles(), 30, "row", "", lines);
        frame_push_box_border(box_plain_roles(), 30, "\u2570", "\u256F", lines);
    };
    draw();
    // The addresses are taken after the first draw. Equal ones after the second mean that neither
    // the strings nor the vector holding them had to allocate again.
    std::vector<const char*> buffers;
    for (const std::string& line : lines.lines) {
        buffers.push_back(line.data());
        EXPECT_GE(line.capacity(), 512u);
    }
    // A copy is needed, since the second draw writes into the very same buffers.
    const std::vector<std::string> first(lines.lines.begin(), lines.lines.end());
    draw();
    ASSERT_EQ(lines.lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines.lines[i].data(), buffers[i]);
        EXPECT_EQ(lines.lines[i], first[i]);
    }
}

} // namespace
} // namespace quarnel::screen
