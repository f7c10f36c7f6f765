// The swarm board and the commands picker fed to a real terminal model: with wide names and
// escapes from outside, every box row ends at the box's last column and the picker stands at the
// right edge of the lines it paints over.

#include <gtest/gtest.h>

#include "console/width.h"
#include "screen/commands_picker.h"
#include "screen/swarm_board.h"
#include "tests/console/vterm_screen.h"

namespace quarnel::screen {
namespace {

// Joins the lines as a terminal needs them: LF alone would go down without returning to the first
// column. Nothing follows the last line, since a break there would scroll the first row off a
// screen exactly as high as the frame.
std::string periph_joined(const render::FrameLines& lines)
{
    std::string out;
    for (size_t i = 0; i < lines.count; ++i) {
        if (i > 0)
            out += "\r\n";
        out += lines.lines[i];
    }
    return out;
}

TEST(PeriphVterm, SwarmBoardRowsEndAtTheBoxEdge)
{
    app::SwarmBoardState board;
    board.open = true;
    board.task = "\u6574\u7406 the \u6587\u66F8";
    // Each of these ideographs takes two cells, so the six in the name fill 12. Padding counted in
    // characters or bytes would push the box edge out of its column.
    board.members.push_back({"\u5F20\u4E09\u5F20\u4E09\u5F20\u4E09", "\u6D4B\u8BD5\u6D4B\u8BD5\u6D4B\u8BD5\u6D4B\u8BD5",
                             "\U0001F600 busy", "1m", app::SWARM_MEMBER_WORKING});
    board.members.push_back({"bo\x1b]52;c;eA==\x07", "", "", "", app::SWARM_MEMBER_PAUSED});
    app::Theme theme;
    // Real colour sequences are used because they take bytes but no cells; a width counted with
    // them would leave the rows short.
    theme.styles[3] = "\x1b[36m";
    theme.styles[6] = "\x1b[2m";
    theme.styles[7] = "\x1b[7m";
    render::FrameLines lines;
    swarm_board_draw(board, swarm_board_roles(theme), 40, 20, lines);
    test::VtermScreen screen(40, 12);
    screen.feed(periph_joined(lines));
    const std::vector<std::string> rows = screen.rows(false);
    ASSERT_GE(rows.size(), lines.count);
    // Measured on what the terminal model shows, not on the drawn string, so a wrong cell count or
    // a swallowed sequence changes the result.
    for (size_t i = 0; i < lines.count; ++i)
        EXPECT_EQ(console::styled_text_width(rows[i]), 40u) << i << ": " << rows[i];
    EXPECT_TRUE(rows[0].starts_with("\u256D swarm ")) << rows[0];
    EXPECT_NE(rows[3].find("@bo^[]52;c;eA==^G"), std::string::npos) << rows[3];
}

TEST(PeriphVterm, ThePickerStandsAtTheRightOfTheLinesItCovers)
{
    app::AppState state;
    state.prompt_area.picker_selection = 2;
    render::FrameLines lines;
    // Each line has its own letter, so a row shows which line was painted over. All 60 cells are
    // filled, and the colour sequence in front must not count when the line is cut for the picker.
    for (int i = 0; i < 10; ++i)
        render::frame_next_line(lines) = "\x1b[33m" + std::string(60, char('a' + i)) + "\x1b[0m";
    PromptRoles roles;
    roles.prompt = "\x1b[36m";
    roles.dim = "\x1b[2m";
    roles.selected = "\x1b[7m";
    roles.reset = "\x1b[0m";
    commands_picker_draw(state, roles, 60, lines);
    test::VtermScreen screen(60, 10);
    screen.feed(periph_joined(lines));
    const std::vector<std::string> rows = screen.rows(false);
    ASSERT_EQ(rows.size(), 10u);
    // 15 letters are left, so the picker covers the last 45 of the 60 columns.
    EXPECT_EQ(rows[0], std::string(15, 'a') + "  /goal       a condition worked toward") << "trailing blanks are not kept by the model";
    // Selection 2 marks the third row; "▸ " replaces the two blanks, so the names stay in one
    // column.
    EXPECT_EQ(rows[2], std::string(15, 'c') + "\u25B8 /enhance    an interview: what to improve");
}

} // namespace
} // namespace quarnel::screen
