// The Linear board's drawing: the columns each view shows, the queue places and the top border's
// count, the roadmap view's child mark and milestone, the twelve-row page and its scrolling, the
// empty and filtered-out bodies, the preview, the input line and the too-small line.

#include <gtest/gtest.h>

#include "app/linear_board.h"
#include "app/app_state.h"
#include "screen/linear_board.h"
#include "tests/screen/window_test_util.h"
#include "app/linear_board_state.h"

namespace quarnel::screen {
namespace linear_board_draw_tests {

using namespace test_util;
using app::LinearBoardView;

// Draws the Linear board into a frame and compares single rows with the text expected for that
// state. issue() and sample() build the data, linear_board_open() puts it into an AppState, and
// shown() draws that state and returns its rows. The tests set board fields such as selected and
// filter directly, call the function that acts on them where there is one, and draw again. In a
// list, row 0 is the top border, row 1 the view tabs, and the body begins at row 2.
tools::linear::LinearIssue issue(std::string id, std::string title)
{
    tools::linear::LinearIssue out;
    out.identifier = std::move(id);
    out.title = std::move(title);
    out.state_name = "Todo";
    return out;
}

// The block is recorded on both issues, so that each arrow has a row to appear on. ENG-22 is also
// the child of ENG-1, and it gets no assignee or priority, so its rows must show neither.
std::vector<tools::linear::LinearIssue> sample()
{
    tools::linear::LinearIssue a = issue("ENG-1", "Build API");
    a.state_name = "In Progress";
    a.assignee = "Ann";
    a.project = "Launch";
    a.milestone = "Beta";
    a.priority = 1;
    a.blocks = {"ENG-22"};
    tools::linear::LinearIssue b = issue("ENG-22", "Docs");
    b.parent = "ENG-1";
    b.project = "Launch";
    b.milestone = "Beta";
    b.blocked_by = {"ENG-1"};
    return {a, b};
}

// A draw that fails is recorded but does not stop the test. Drawing also updates the state: the
// board's page becomes the size of the page just drawn.
std::vector<std::string> shown(app::AppState& state, uint16_t width = 100, uint16_t rows = 30)
{
    render::FrameLines lines;
    const WindowDrawn drawn = linear_board_draw(state, box_plain_roles(), {width, rows, true}, lines);
    EXPECT_TRUE(drawn.drawn);
    return window_show(lines, width, rows).rows;
}

TEST(LinearBoardDraw, EachViewShowsItsColumns)
{
    struct Case {
        LinearBoardView view;
        std::string first, second;
    };
    const Case cases[] = {
        {LinearBoardView::My, "\u203A ENG-1   In Progress  Build API \u00B7 Ann \u00B7 urgent \u00B7 \u2192ENG-22",
         "  ENG-22  Todo         Docs \u00B7 \u2190ENG-1"},
        {LinearBoardView::Team, "\u203A ENG-1   In Progress  Build API \u00B7 Launch \u00B7 Ann \u00B7 urgent \u00B7 \u2192ENG-22",
         "  ENG-22  Todo         Docs \u00B7 Launch \u00B7 \u2190ENG-1"},
        {LinearBoardView::Roadmap,
         "\u203A ENG-1   In Progress  Build API \u00B7 Beta \u00B7 Launch \u00B7 Ann \u00B7 urgent \u00B7 \u2192ENG-22",
         "  \u2514\u2500 ENG-22  Todo         Docs \u00B7 Beta \u00B7 Launch \u00B7 \u2190ENG-1"},
    };
    for (const Case& c : cases) {
        app::AppState state;
        app::linear_board_open(state, c.view, "issues", sample(), "none");
        const std::vector<std::string> rows = shown(state);
        // Stops here before the indexes below could run past the end.
        ASSERT_GE(rows.size(), 7u);
        EXPECT_NE(rows[2].find(c.first), std::string::npos) << int(c.view) << ": " << rows[2];
        EXPECT_NE(rows[3].find(c.second), std::string::npos) << int(c.view) << ": " << rows[3];
    }
}

TEST(LinearBoardDraw, TheTopBorderCountsTheQueueAndTheRowsAndQueuedRowsShowTheirPlace)
{
    app::AppState state;
    app::linear_board_open(state, LinearBoardView::My, "my open issues", sample(), "none");
    std::vector<std::string> rows = shown(state);
    EXPECT_NE(rows[0].find("my open issues"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find(" 2 "), std::string::npos) << rows[0];
    EXPECT_EQ(rows[0].find("Q:"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("[My]  Team  Project  Roadmap"), std::string::npos) << rows[1];
    // The toggle works on the selected row, so the selection must move first; ENG-22 then takes
    // place 1 in the queue.
    state.linear_board->selected = 1;
    app::linear_board_queue_toggle(*state.linear_board);
    rows = shown(state);
    EXPECT_NE(rows[0].find("Q:1 \u00B7 2"), std::string::npos) << rows[0];
    EXPECT_NE(rows[3].find("\u203A [1] ENG-22"), std::string::npos) << rows[3];
    // The hint line of a list with rows, then the bottom border.
    EXPECT_NE(rows[5].find("Tab views \u00B7 / filter \u00B7 Space queue"), std::string::npos) << rows[5];
    EXPECT_EQ(rows.size(), 7u);
}

TEST(LinearBoardDraw, APageHoldsTwelveRowsAndFollowsTheSelection)
{
    app::AppState state;
    std::vector<tools::linear::LinearIssue> many;
    // One issue more than a page holds, so selecting the last one must scroll by exactly one.
    for (int i = 1; i <= 13; ++i)
        many.push_back(issue("ENG-" + std::to_string(i), "issue " + std::to_string(i)));
    app::linear_board_open(state, LinearBoardView::My, "many", many, "none");
    std::vector<std::string> rows = shown(state, 80, 40);
    // 40 rows have room for all 13 issues, so twelve is the board's own limit, not the screen's.
    EXPECT_EQ(rows.size(), 12u + 5u);
    EXPECT_EQ(state.linear_board->page, 12u);
    EXPECT_NE(rows[13].find("ENG-12 "), std::string::npos) << rows[13];
    // selected counts from 0, so 12 is ENG-13, and the page moves to ENG-2 through ENG-13.
    state.linear_board->selected = 12;
    rows = shown(state, 80, 40);
    EXPECT_NE(rows[2].find("ENG-2 "), std::string::npos) << rows[2];
    EXPECT_NE(rows[13].find("\u203A ENG-13"), std::string::npos) << rows[13];
    // A short screen gives a shorter page.
    rows = shown(state, 80, 12);
    // The selection is still 12, so the last of the six issue rows, row 2 + 6 - 1 = 7, must hold
    // ENG-13.
    EXPECT_EQ(state.linear_board->page, 12u - 1u - 5u);
    EXPECT_NE(rows[2 + state.linear_board->page - 1].find("\u203A ENG-13"), std::string::npos);
}

TEST(LinearBoardDraw, EmptyBodiesPreviewInputAndTooSmall)
{
    app::AppState state;
    app::linear_board_open(state, LinearBoardView::My, "my open issues", {}, "no open issues are assigned to you");
    std::vector<std::string> rows = shown(state);
    EXPECT_NE(rows[2].find("no open issues are assigned to you"), std::string::npos) << rows[2];
    // The message takes one body row, so the hint sits at row 4 instead of row 5 as with two
    // issues.
    EXPECT_NE(rows[4].find("Tab views \u00B7 n new \u00B7 r refresh \u00B7 Esc close"), std::string::npos) << rows[4];

    app::linear_board_open(state, LinearBoardView::My, "my open issues", sample(), "none");
    state.linear_board->filter = "zzz";
    // Run after each direct change of filter, so that the rows drawn agree with it.
    app::linear_board_refilter(*state.linear_board);
    rows = shown(state);
    EXPECT_NE(rows[1].find("   /zzz"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("no issues match filter"), std::string::npos) << rows[2];

    state.linear_board->filter.clear();
    app::linear_board_refilter(*state.linear_board);
    app::linear_board_quick_input(*state.linear_board, app::LinearBoardInput::Comment);
    state.linear_board->input_text = "looks good";
    rows = shown(state);
    // The input line stands where the hint of a two-issue list was. The underscore is added by the
    // drawing and is not part of input_text.
    EXPECT_NE(rows[5].find("comment ENG-1: looks good_"), std::string::npos) << rows[5];

    // The carriage return must leave no trace, the escape byte must show as ^[, and the empty line
    // must keep its own row, which puts Summary at row 2 + 3 = 5.
    app::linear_board_open_preview(state, "roadmap \u00B7 Q3", "Project: Q3\r\n  \x1b[31mred\n\nSummary", "{}");
    rows = shown(state);
    EXPECT_NE(rows[0].find("preview"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("Roadmap plan \u2014 review before writing to Linear"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("\u2502 Project: Q3 "), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("^[[31mred"), std::string::npos) << rows[3];
    EXPECT_NE(rows[5].find("Summary"), std::string::npos) << rows[5];
    EXPECT_NE(rows[7].find("Enter/y confirm & create"), std::string::npos) << rows[7];

    render::FrameLines lines;
    linear_board_draw(state, box_plain_roles(), {80, 6, true}, lines);
    // The whole result is compared, so nothing else may be drawn.
    EXPECT_EQ(window_show(lines, 80, 6).rows, (std::vector<std::string>{"linear: make the window larger; Esc closes"}));
}

} // namespace linear_board_draw_tests
} // namespace quarnel::screen
