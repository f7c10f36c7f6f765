// The swarm board window: exact title, tab and row lines, the body height and scroll positions it
// settles, the empty-pane notes, the "make the window larger" line, and names from the swarm
// made terminal-safe.

#include "screen/swarm_board.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::screen {
namespace {

// Each role gets its own tag, so an expected line shows where one role ends and the next begins,
// even when two roles stand side by side with no text between.
SwarmBoardRoles swarm_roles()
{
    SwarmBoardRoles roles;
    roles.text = "<t>";
    roles.prompt = "<p>";
    roles.error = "<e>";
    roles.dim = "<d>";
    roles.selected = "<s>";
    roles.literal = "<l>";
    roles.reset = "<r>";
    return roles;
}

// Here n counts cells, not bytes: the rule character takes three bytes in UTF-8, so the string is
// built by repeating it, not with the std::string fill constructor.
std::string swarm_rule_text(size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += "\u2500";
    return out;
}

// Builds an open board with waiting members m0, m1 and so on, all without description or details.
// The index in the name tells which member a row shows after scrolling.
app::SwarmBoardState board_with_members(size_t count)
{
    app::SwarmBoardState board;
    board.open = true;
    board.task = "fix the build";
    for (size_t i = 0; i < count; ++i)
        board.members.push_back({"m" + std::to_string(i), "", "", "", app::SWARM_MEMBER_WAITING});
    return board;
}

TEST(SwarmBoard, ClosedDrawsNothing)
{
    app::SwarmBoardState board;
    render::FrameLines lines;
    EXPECT_EQ(swarm_board_draw(board, swarm_roles(), 80, 20, lines), SwarmBoardDrawn{});
    EXPECT_EQ(lines.count, 0u);
}

TEST(SwarmBoard, TooSmallAsksForALargerWindow)
{
    app::SwarmBoardState board = board_with_members(2);
    render::FrameLines lines;
    // One line is already in the frame, so the note lands at index 1 and the reported cursor line
    // is seen to be a frame index, not a row within the board.
    render::frame_next_line(lines) = "above";
    const SwarmBoardDrawn narrow = swarm_board_draw(board, swarm_roles(), 29, 20, lines);
    EXPECT_EQ(narrow, (SwarmBoardDrawn{true, std::nullopt, 1}));
    ASSERT_EQ(lines.count, 2u);
    // The note is cut to the 29 columns: 28 characters and the ellipsis. In the second draw the
    // width is ample, but five rows are just what the frame lines take, with none left for the
    // body.
    EXPECT_EQ(lines.lines[1], "swarm: make the window large\u2026");
    lines.count = 1;
    EXPECT_EQ(swarm_board_draw(board, swarm_roles(), 80, 5, lines).cursor_line, 1u);
    EXPECT_EQ(lines.lines[1], "swarm: make the window larger; Esc closes");
}

TEST(SwarmBoard, TitleTabsRosterRowAndKeysAreExact)
{
    app::SwarmBoardState board;
    board.open = true;
    board.task = "fix the build";
    board.members.push_back({"ana", "writes tests", "3 steps", "2m", app::SWARM_MEMBER_WORKING});
    render::FrameLines lines;
    const SwarmBoardDrawn drawn = swarm_board_draw(board, swarm_roles(), 50, 20, lines);
    EXPECT_EQ(drawn, (SwarmBoardDrawn{true, 0, std::nullopt}));
    // Title, tabs, divider, keys and bottom border make five lines, and the one member adds the
    // sixth.
    ASSERT_EQ(lines.count, 6u);
    // The parts add up to the 50 columns: 8 cells up to the rule, 26 of rule, 15 for the task with
    // its spaces, and the corner.
    EXPECT_EQ(lines.lines[0], "<d>\u256D <p>swarm<d> " + swarm_rule_text(26) + " fix the build \u256E<r>");
    EXPECT_EQ(lines.lines[1], "<d>\u2502 \x1b[1m<p>Roster<r><d> \u00B7 <d>Posts<r><d> \u00B7 <d>Message<r><d> \u00B7 "
                              "<d>Journal @ana<r><d>" + std::string(7, ' ') + " \u2502<r>");
    // Inner width 46; the description may take a third of it (15 cells).
    EXPECT_EQ(lines.lines[2], "<d>\u2502 <s><p>\u203A <d>@<p>ana<d>  <t>writes tests<d>  <p>working<p>3 steps<d>  <d>2m"
                              "<d>" + std::string(6, ' ') + " \u2502<r>");
    EXPECT_EQ(lines.lines[3], "<d>\u251C" + swarm_rule_text(48) + "\u2524<r>");
    EXPECT_EQ(lines.lines[4], "<d>\u2502 <d>Tab pane \u00B7 \u2191\u2193 walk \u00B7 Enter @name \u00B7 Esc close"
                              "<d>   \u2502<r>");
    EXPECT_EQ(lines.lines[5], "<d>\u2570" + swarm_rule_text(48) + "\u256F<r>");
    EXPECT_EQ(board.body_rows, 1u);
}

TEST(SwarmBoard, SelectingPastThePageScrollsItToTheLastRow)
{
    app::SwarmBoardState board = board_with_members(30);
    board.selected_member = 7;
    render::FrameLines lines;
    swarm_board_draw(board, swarm_roles(), 60, 10, lines);
    // Ten rows less the five fixed lines leave five for the body. For member 7 to be its last row
    // the first one must be 7 - 5 + 1 = 3.
    EXPECT_EQ(board.body_rows, 5u);
    EXPECT_EQ(board.first_member, 3u);
    ASSERT_EQ(lines.count, 10u);
    EXPECT_NE(lines.lines[2].find("@<t>m3"), std::string::npos);
    EXPECT_NE(lines.lines[6].find("<s><p>\u203A <d>@<t>m7"), std::string::npos);

    board.selected_member = 99; // clamped to the last member
    lines.count = 0;
    swarm_board_draw(board, swarm_roles(), 60, 10, lines);
    // The draw writes the clamped selection and scroll position back into the board, so the next
    // draw starts from valid values.
    EXPECT_EQ(board.selected_member, 29u);
    EXPECT_EQ(board.first_member, 25u);
}

TEST(SwarmBoard, AFollowedJournalShowsItsNewestLines)
{
    app::SwarmBoardState board = board_with_members(2);
    board.pane = app::SWARM_PANE_JOURNAL;
    board.follow_journal = true;
    for (int i = 0; i < 100; ++i)
        board.journal.push_back("12:00:00 \u00B7 step " + std::to_string(i));
    render::FrameLines lines;
    swarm_board_draw(board, swarm_roles(), 80, 60, lines);
    // Sixty rows would leave room for 55, but the body stops at 24. Following the journal then
    // starts it at 100 - 24 = 76, and entry 99 falls on the last body row.
    EXPECT_EQ(board.body_rows, 24u);
    EXPECT_EQ(board.first_journal, 76u);
    EXPECT_NE(lines.lines[2 + 23].find("<l>\u00B7 step 99"), std::string::npos);
    EXPECT_NE(lines.lines[1].find("<p>Journal @m0<r>"), std::string::npos);
}

TEST(SwarmBoard, JournalRestsTakeTheRoleOfTheirFirstCharacter)
{
    app::SwarmBoardState board = board_with_members(1);
    board.pane = app::SWARM_PANE_JOURNAL;
    board.journal = {"12:00:01 \u2717 build failed", "12:00:02 \u2713 merged", "12:00:03 plain", "short",
                     "12:00:00\u00E9x split"};
    render::FrameLines lines;
    swarm_board_draw(board, swarm_roles(), 40, 20, lines);
    EXPECT_EQ(lines.lines[2], "<d>\u2502 <d>12:00:01 <e>\u2717 build failed<d>" + std::string(13, ' ') + " \u2502<r>");
    EXPECT_NE(lines.lines[3].find("<p>\u2713 merged"), std::string::npos);
    EXPECT_NE(lines.lines[4].find("<t>plain"), std::string::npos);
    EXPECT_NE(lines.lines[5].find("<d>short<t><d>"), std::string::npos);
    EXPECT_NE(lines.lines[6].find("<d>12:00:00<t>\u00E9x split"), std::string::npos) << "a split never cuts a character";
}

TEST(SwarmBoard, EmptyPanesSayWhyAndPadTheirRows)
{
    app::SwarmBoardState board = board_with_members(0);
    board.posts.push_back({"#1 ana", "first", {"line a", "line b"}});
    board.posts.push_back({"#2 bo", "second", {}});
    // Unlike the member selection this index is not clamped: a value past the end means that no
    // post is chosen, and the draw has to leave it so.
    board.selected_post = 5; // none chosen
    board.pane = app::SWARM_PANE_MESSAGE;
    render::FrameLines lines;
    swarm_board_draw(board, swarm_roles(), 40, 20, lines);
    EXPECT_EQ(board.body_rows, 2u);
    EXPECT_EQ(lines.lines[2], "<d>\u2502 <d>no post chosen<d>" + std::string(22, ' ') + " \u2502<r>");
    // The note needs one row but the body has two; the spare row is filled with the 36 inner cells
    // of blanks so that the right border stays in line.
    EXPECT_EQ(lines.lines[3], "<d>\u2502 <d><d>" + std::string(36, ' ') + " \u2502<r>");
    EXPECT_EQ(board.selected_post, 5u) << "no post stays chosen";

    board.selected_post = 0;
    board.message_scroll = 0;
    lines.count = 0;
    swarm_board_draw(board, swarm_roles(), 40, 20, lines);
    // The chosen post takes one row for its heading and one for each of its two lines, so the body
    // grows from two rows to three.
    EXPECT_EQ(board.body_rows, 3u);
    EXPECT_NE(lines.lines[2].find("<p>#1 ana"), std::string::npos);
    EXPECT_NE(lines.lines[4].find("<t>line b"), std::string::npos);

    board.pane = app::SWARM_PANE_ROSTER;
    lines.count = 0;
    swarm_board_draw(board, swarm_roles(), 60, 20, lines);
    EXPECT_NE(lines.lines[2].find("<d>no member yet: the lead adds them"), std::string::npos);

    board.pane = app::SWARM_PANE_POSTS;
    board.posts.clear();
    lines.count = 0;
    swarm_board_draw(board, swarm_roles(), 60, 20, lines);
    EXPECT_NE(lines.lines[2].find("<d>the board is empty"), std::string::npos);
}

TEST(SwarmBoard, NamesAndTextsFromTheSwarmCannotSteerTheTerminal)
{
    app::SwarmBoardState board;
    board.open = true;
    board.task = "task\x1b]52;c;cm0gLXJm\x07";
    // Each field carries a different kind of control: an ESC sequence, the one-character C1 form
    // of it, a right-to-left override that would reorder the shown text, and a line break that
    // would split the row.
    board.members.push_back({"ev\x1b[2Jil", "\xC2\x9B" "31m", "\u202Edetail", "x\ny", app::SWARM_MEMBER_WORKING});
    board.posts.push_back({"\x1b]0;title\x07", "body\r", {"\x1b[31mred"}});
    board.journal = {"12:00:00 \x1b]52;c;eA==\x07"};
    for (uint8_t pane = 0; pane < 4; ++pane) {
        board.pane = pane;
        board.selected_post = 0;
        render::FrameLines lines;
        // Default roles are used so that a plain search for ESC is enough. Even the bold code that
        // stands before the active tab in the tagged tests must be absent here.
        swarm_board_draw(board, SwarmBoardRoles{}, 120, 30, lines);
        for (size_t i = 0; i < lines.count; ++i) {
            EXPECT_EQ(lines.lines[i].find('\x1b'), std::string::npos) << int(pane) << ": " << lines.lines[i];
            EXPECT_EQ(lines.lines[i].find("\xC2\x9B"), std::string::npos) << int(pane);
            EXPECT_EQ(lines.lines[i].find("\u202E"), std::string::npos) << int(pane);
            EXPECT_EQ(lines.lines[i].find('\n'), std::string::npos) << int(pane);
        }
        if (pane == 0) {
            // The control must be shown in caret form and not just removed, so that the odd name
            // stays visible in the roster.
            EXPECT_NE(lines.lines[2].find("@ev^[[2Jil"), std::string::npos) << lines.lines[2];
        }
    }
}

TEST(SwarmBoard, RolesComeFromTheThemeInItsOrder)
{
    app::Theme theme;
    // Each slot holds its own number, so a role read from the wrong slot names that slot in the
    // failure message.
    for (size_t i = 0; i < theme.styles.size(); ++i)
        theme.styles[i] = "<" + std::to_string(i) + ">";
    const SwarmBoardRoles roles = swarm_board_roles(theme);
    EXPECT_EQ(roles.text, "<0>");
    EXPECT_EQ(roles.prompt, "<3>");
    EXPECT_EQ(roles.error, "<5>");
    EXPECT_EQ(roles.dim, "<6>");
    EXPECT_EQ(roles.selected, "<7>");
    EXPECT_EQ(roles.literal, "<11>");
    EXPECT_EQ(roles.reset, "\x1b[0m");
}

} // namespace
} // namespace quarnel::screen
