// Prompt-area and box lines fed to a real terminal model: wide characters, emoji and borders
// land in the cells the width rule promised.

#include <gtest/gtest.h>

#include "render/box_rows.h"
#include "screen/prompt_area.h"
#include "tests/console/vterm_screen.h"

namespace quarnel::screen {
namespace {

// Draws the prompt area and three box rows into one list of lines, joins them and feeds them to a
// 40 by 10 terminal model, then compares whole screen rows. A wrong width for a wide character
// would show up as a shifted border or a wrapped row. Line breaks go between lines only, so the
// cursor ends on the last drawn row.
std::string joined(const render::FrameLines& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.count; ++i) {
        if (i > 0)
            out += "\r\n";
        out += lines.lines[i];
    }
    return out;
}

TEST(FrameVterm, PromptAreaAndBoxRowsOnAScreen)
{
    app::AppState state;
    const PromptRoles roles{"\x1b[36m", "\x1b[35m", "\x1b[2m", "", "\x1b[34m", "\x1b[32m", "\x1b[0m", 1};
    PromptAreaFrame frame;
    frame.width = 40;
    frame.rows = 20;
    render::FrameLines lines;
    prompt_area_draw(state, roles, frame, lines);

    const render::BoxRoles box{"", "\x1b[36m", "\x1b[2m", "\x1b[33m", {}, "\x1b[0m"};
    // Borders and margins take 4 of the 12 cells and leave 8. Five wide characters need 10, so
    // three and the ellipsis are kept, 7 cells, and one cell is padding.
    render::box_text_row_draw(box, 12, "\u4e2d\u6587\u5b57\u4e2d\u6587", render::frame_next_line(lines));
    render::box_text_row_draw(box, 12, "\U0001F600x\U0001F600", render::frame_next_line(lines));
    // Here 7 cells are left and four characters need 8; three and the ellipsis fill them exactly,
    // so no padding follows.
    render::box_text_row_draw(box, 11, "\u4e2d\u6587\u5b57\u4e2d", render::frame_next_line(lines));

    test::VtermScreen screen(40, 10);
    screen.feed(joined(lines));
    const std::vector<std::string> rows = screen.rows(false);
    ASSERT_GE(rows.size(), 7u);
    // The emoji counts as two cells, which puts the ellipsis in the 40th.
    EXPECT_EQ(rows[0], "\U0001F4A1 Ctrl+P \u2014 every command and key in on\u2026");
    std::string rule;
    for (int i = 0; i < 40; ++i)
        rule += "\u2500";
    EXPECT_EQ(rows[1], rule);
    EXPECT_EQ(rows[3], rule);
    EXPECT_EQ(rows[2], "\u203A" + std::string(25, ' ') + "[ commands \u25B4 ]");
    EXPECT_EQ(screen.cursor_row(), 6);
    EXPECT_EQ(rows[4], "\u2502 \u4e2d\u6587\u5b57\u2026  \u2502");
    EXPECT_EQ(rows[5], "\u2502 \U0001F600x\U0001F600    \u2502");
    EXPECT_EQ(rows[6], "\u2502 \u4e2d\u6587\u5b57\u2026 \u2502");
}

} // namespace
} // namespace quarnel::screen
