// The run loop's own keys as the terminal sends them: size reports, the wheel over the side
// panel, the full-screen view's page, wheel, Ctrl+Home/End and Alt+Up/Down keys, the find key in
// both views, and the windows that take those keys for themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/history_store.h"
#include "session/app_event.h"
#include "tui/main_loop.h"

namespace quarnel::tui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view ALT_UP = "\x1b[1;3A";
constexpr std::string_view ALT_DOWN = "\x1b[1;3B";
constexpr std::string_view CTRL_HOME = "\x1b[1;5H";
constexpr std::string_view CTRL_END = "\x1b[1;5F";
constexpr std::string_view HOME = "\x1b[H";
constexpr std::string_view PAGE_UP = "\x1b[5~";
constexpr std::string_view PAGE_DOWN = "\x1b[6~";

// The terminal's report of the wheel at a screen cell (counted from 1).
std::string wheel(bool up, int col, int row)
{
    return "\x1b[<" + std::to_string(up ? 64 : 65) + ";" + std::to_string(col) + ";" + std::to_string(row) + "M";
}

struct RouteUi {
    std::unique_ptr<UiContext> ui;

    explicit RouteUi(bool fullscreen, uint16_t cols = 100, uint16_t rows = 30)
    {
        TuiStartParams params;
        params.fullscreen = fullscreen;
        ui = terminal_detect(params, cols, rows, [](std::string_view) { return std::nullopt; });
        tui_hooks_install(*ui);
        if (console::FullscreenView* view = ui->screen->view()) {
            // 100 rows, a person's message at lines 10, 35, 60 and 85; 20 rows in sight.
            console::HistoryStore history;
            console::history_set_width(history, 80);
            for (int i = 0; i < 100; ++i)
                console::history_push_line(history, i % 25 == 10 ? "\xe2\x96\x8c you" : "line");
            history.viewport_rows = 20;
            view->history = std::move(history);
        }
        ui->dirty = false;
    }
    app::AppState& state() { return *ui->app.state; }
    console::FullscreenView& view() { return *ui->screen->view(); }
    uint64_t offset() { return view().history.scroll_offset; }
    void send(std::string_view bytes)
    {
        EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{std::string(bytes)}, Clock::now()));
    }
};

TEST(InputRoute, ASizeReportSetsTheSizeAndTheSameSizeDrawsNothing)
{
    RouteUi r(true);
    // The terminal's in-band size report (CSI 48 ; rows ; cols t) of the size it has already.
    r.ui->app.redraw_needed = false;
    r.send("\x1b[48;30;100t");
    EXPECT_TRUE(r.ui->app.console_size_known);
    EXPECT_FALSE(r.ui->app.redraw_needed);
    EXPECT_EQ(r.state().term_rows, 30);
    r.send("\x1b[48;40;100t");
    EXPECT_EQ(r.state().term_rows, 40);
    EXPECT_EQ(r.ui->app.console_size.rows, 40);
    EXPECT_TRUE(r.ui->dirty);
}

TEST(InputRoute, TheWheelOverTheSidePanelScrollsThePanel)
{
    RouteUi r(true, 120, 30);
    r.view().panel_width = 30;
    app::AppState& state = r.state();
    state.side_panel_content = {"a"};
    state.side_panel_lines = 50;
    state.side_panel_rows = 20;
    state.side_panel_head = 2;
    struct Case {
        bool up;
        uint64_t from;
        uint64_t to;
    };
    const std::vector<Case> cases = {
        {false, 0, 3},
        {false, 30, 31}, // at most lines - rows + 1
        {true, 31, 28},
        {true, 2, 0},
    };
    for (const Case& c : cases) {
        state.side_panel_scroll = c.from;
        r.send(wheel(c.up, 101, 5)); // column 100 counted from 0: the panel's side
        EXPECT_EQ(state.side_panel_scroll, c.to) << c.up << " " << c.from;
    }
    // All lines fit: wheel down keeps it at the top.
    state.side_panel_lines = 10;
    r.send(wheel(false, 101, 5));
    EXPECT_EQ(state.side_panel_scroll, 0u);
    EXPECT_EQ(r.offset(), 0u);
    // Left of the panel the wheel scrolls the transcript.
    r.send(wheel(true, 81, 5));
    EXPECT_EQ(r.offset(), 3u);
    EXPECT_EQ(state.side_panel_scroll, 0u);
}

TEST(InputRoute, At119ColumnsTheWheelScrollsTheTranscriptWhereThePanelWouldBe)
{
    RouteUi r(true, 119, 30);
    r.view().panel_width = 30;
    r.state().side_panel_content = {"a"};
    r.state().side_panel_lines = 50;
    r.state().side_panel_rows = 20;
    r.send(wheel(true, 111, 5));
    EXPECT_EQ(r.state().side_panel_scroll, 0u);
    EXPECT_EQ(r.offset(), 3u);
    r.send(wheel(false, 111, 5));
    EXPECT_EQ(r.offset(), 0u);
}

TEST(InputRoute, ScrollKeysStepByHalfTheConsole)
{
    struct Case {
        uint16_t rows;
        std::string_view key;
        uint64_t from;
        uint64_t to;
    };
    // 100 rows with 20 in sight: the top is 80 rows up.
    const std::vector<Case> cases = {
        {1, PAGE_UP, 0, 1},
        {41, PAGE_UP, 0, 20},
        {41, PAGE_UP, 70, 80}, // not past the top
        {41, PAGE_DOWN, 10, 0},
        {41, PAGE_DOWN, 50, 30},
        {30, CTRL_HOME, 5, 80},
        {30, CTRL_END, 50, 0},
    };
    for (const Case& c : cases) {
        RouteUi r(true, 100, c.rows);
        r.view().history.scroll_offset = c.from;
        const uint64_t generation = r.view().history.generation;
        r.send(c.key);
        EXPECT_EQ(r.offset(), c.to) << c.rows << " " << c.from;
        EXPECT_EQ(r.view().history.generation, generation + 1);
        EXPECT_EQ(r.state().input.text, "");
    }
}

TEST(InputRoute, HomeAndTheInlineViewsKeysGoToTheInput)
{
    RouteUi r(true);
    r.send("ab");
    r.send(HOME);
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_EQ(r.state().input.cursor, 0u); // Home moved the caret, not the view
    r.send("x");
    EXPECT_EQ(r.state().input.text, "xab");

    RouteUi inline_ui(false);
    inline_ui.send("ab");
    inline_ui.send(CTRL_HOME);
    inline_ui.send("x");
    EXPECT_EQ(inline_ui.state().input.text, "xab"); // the caret went to the start
}

TEST(InputRoute, AltUpAndDownJumpBetweenThePersonsMessages)
{
    // Markers at lines 10, 35, 60, 85; at the tail the top row is 80.
    RouteUi r(true);
    const std::vector<uint64_t> ups = {20, 45, 70};
    for (const uint64_t expected : ups) {
        r.send(ALT_UP);
        EXPECT_EQ(r.offset(), expected);
    }
    const uint64_t generation = r.view().history.generation;
    r.send(ALT_UP); // none above line 10
    EXPECT_EQ(r.offset(), 70u);
    EXPECT_EQ(r.view().history.generation, generation);
    r.send(ALT_DOWN);
    EXPECT_EQ(r.offset(), 45u);
    r.view().history.scroll_offset = 10; // top row 70: line 85 cannot come to the top, so the tail
    r.send(ALT_DOWN);
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_EQ(r.state().input.text, "");

    // Everything fits: nothing moves.
    RouteUi small(true);
    console::HistoryStore one;
    console::history_set_width(one, 80);
    console::history_push_line(one, "\xe2\x96\x8c you");
    one.viewport_rows = 20;
    small.view().history = std::move(one);
    small.send(ALT_UP);
    EXPECT_EQ(small.offset(), 0u);
}

TEST(InputRoute, AnOpenWindowTakesTheViewsKeys)
{
    RouteUi r(true);
    app::AppState& state = r.state();
    // The keys table in its sheet: PageDown and the wheel scroll the sheet, not the transcript.
    r.send("\x1bOP"); // F1
    ASSERT_TRUE(state.sheet_view.open);
    // As the drawer leaves it: 500 rows, 10 in sight.
    state.sheet_view.total_rows = 500;
    state.sheet_view.body_rows = 10;
    r.send(PAGE_DOWN);
    EXPECT_EQ(state.sheet_view.first_row, 10u);
    r.send(wheel(false, 10, 5));
    EXPECT_EQ(state.sheet_view.first_row, 13u);
    r.send(PAGE_UP);
    EXPECT_EQ(state.sheet_view.first_row, 3u);
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_TRUE(state.sheet_view.open);
}

TEST(InputRoute, TheCommandMenuTakesThePageKeys)
{
    RouteUi r(true);
    r.send("/");
    r.send(PAGE_UP);
    EXPECT_EQ(r.offset(), 0u);
    // The wheel still scrolls the transcript under the menu.
    r.send(wheel(true, 10, 5));
    EXPECT_EQ(r.offset(), 3u);
}

TEST(InputRoute, TheFindKeyOpensTheBarOrTheTranscriptSheet)
{
    RouteUi r(true);
    r.send("\x1b/");
    EXPECT_NE(r.view().find_state, console::FindState::Off);
    EXPECT_FALSE(r.state().sheet_view.open);

    RouteUi inline_ui(false);
    inline_ui.send("\x1b/");
    ASSERT_TRUE(inline_ui.state().sheet_view.open);
    EXPECT_EQ(inline_ui.state().sheet_view.kind, app::SHEET_VIEW_KIND_TRANSCRIPT);
    EXPECT_TRUE(inline_ui.state().sheet_view.find_typing);
    EXPECT_EQ(inline_ui.state().input.text, "");
}

} // namespace
} // namespace quarnel::tui
