// The side panel's header, line machinery and key row, and the panel shown beside a full-screen
// frame as the state changes.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "console/fullscreen_view.h"
#include "screen/side_panel_refresh.h"
#include "state/settings/permission_mode.h"
#include "tests/console/vterm_screen.h"
#include "tests/screen/side_panel_fixture.h"
#include "console/width.h"
#include "app/side_panel_state.h"
#include "app/models/models_state.h"

namespace quarnel::screen {
namespace {

using namespace test_panel;

uint64_t fixed_wall() { return 1'800'000'000; }

// A full-screen session on a terminal of the given size, the mode cell set to ask.
struct PanelSession {
    app::AppState state;
    std::shared_ptr<state::PermissionModeCell> cell = std::make_shared<state::PermissionModeCell>(0);
    SidePanelRoles roles = panel_roles();
    app::Instant now = app::Instant{} + std::chrono::hours(5);

    PanelSession(uint16_t cols, uint16_t rows)
    {
        state.side_panel_on = true;
        state.term_cols = cols;
        state.term_rows = rows;
        state.current_account = "deepseek";
        state.current_model = "deepseek-flash";
        state.models->permission_mode = cell;
    }
    void refresh() { side_panel_refresh_with(state, roles, now, fixed_wall); }
    std::vector<std::string> shown() const
    {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < state.side_panel->drawn; ++i)
            out.push_back(plain(state.side_panel_content[i]));
        return out;
    }
};

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

TEST(SidePanelRefresh, KeyRowAndModeWordFollowTheTerminal)
{
    PanelSession p(130, 30);
    p.refresh();
    std::vector<std::string> rows = p.shown();
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.back(), "F4 hide \u00b7 F6 walk \u00b7 \u21e7F4 compact");
    EXPECT_EQ(p.state.side_panel->targets.back().kind, uint16_t(PanelTarget::Footer));
    EXPECT_EQ(p.state.side_panel->targets.back().line, 29u);
    EXPECT_EQ(rows[0], "quarnel");
    EXPECT_EQ(rows[1], "deepseek");
    EXPECT_TRUE(ends_with(rows[2], " \u00b7 ask")) << rows[2];
    EXPECT_EQ(rows[2], "deepseek-flash \u00b7 medium \u00b7 ask");

    // The mode cell changes on another thread's behalf: the next frame shows it.
    const uint64_t generation = p.state.side_panel->generation;
    p.cell->choose(state::PermissionMode::Auto);
    p.refresh();
    rows = p.shown();
    EXPECT_EQ(p.state.side_panel->generation, generation + 1);
    EXPECT_TRUE(ends_with(rows[2], " \u00b7 auto")) << rows[2];

    // An unchanged frame keeps the drawn panel.
    p.refresh();
    EXPECT_EQ(p.state.side_panel->generation, generation + 1);

    // Too narrow: hidden, once.
    p.state.term_cols = 119;
    p.refresh();
    EXPECT_EQ(p.state.side_panel->drawn, 0u);
    EXPECT_TRUE(p.state.side_panel->targets.empty());
    EXPECT_EQ(p.state.side_panel->generation, generation + 2);
    p.refresh();
    EXPECT_EQ(p.state.side_panel->generation, generation + 2);
    std::vector<std::string> view;
    EXPECT_EQ(side_panel_view_lines(p.state, view), 0u);
    EXPECT_TRUE(view.empty());

    // Back to 120: drawn again on the next frame.
    p.state.term_cols = 120;
    p.refresh();
    EXPECT_EQ(p.state.side_panel->generation, generation + 3);
    EXPECT_EQ(p.shown().size(), 30u);

    // Wide enough to widen: the key row offers it.
    p.state.term_cols = 140;
    p.refresh();
    rows = p.shown();
    EXPECT_EQ(rows.back(), "F4 wide \u00b7 F6 walk \u00b7 \u21e7F4 compact");
}

TEST(SidePanelRefresh, HiddenByModeOrInlineAndNoKeyRowWhileATurnRuns)
{
    PanelSession p(200, 30);
    p.state.settings.sidebar = state::SidebarMode::Off;
    p.refresh();
    EXPECT_EQ(p.state.side_panel->drawn, 0u);
    p.state.settings.sidebar = state::SidebarMode::Auto;
    p.state.side_panel_on = false; // the inline mode
    p.refresh();
    EXPECT_EQ(p.state.side_panel->drawn, 0u);
    p.state.side_panel_on = true;
    p.state.turn_running = 1;
    p.refresh();
    const std::vector<std::string> rows = p.shown();
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.size(), 30u);
    EXPECT_EQ(rows.back().find("F4"), std::string::npos);
    // Compact mode: the key row offers the full panel.
    p.state.turn_running = 0;
    p.state.settings.sidebar = state::SidebarMode::Compact;
    p.refresh();
    EXPECT_EQ(p.shown().back(), "F4 wide \u00b7 F6 walk \u00b7 \u21e7F4 full");
}

TEST(SidePanelRefresh, BesideAFullScreenFrameOnATerminal)
{
    PanelSession p(130, 12);
    p.refresh();
    std::vector<std::string> lines;
    const uint64_t width = side_panel_view_lines(p.state, lines);
    ASSERT_EQ(width, 34u);
    console::FullscreenView view = console::fullscreen_view_create(130, 12);
    console::fullscreen_set_panel(view, lines, SP_DIM, width);
    const std::vector<std::string> live{"> "};
    console::ScreenFrame frame;
    frame.live_lines = live;
    const std::string bytes(console::fullscreen_view_draw(view, frame));
    quarnel::test::VtermScreen screen(130, 12);
    screen.feed(bytes);
    const std::vector<std::string> rows = screen.rows(false);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_TRUE(ends_with(rows[0], "\u2502 quarnel")) << rows[0];
    EXPECT_TRUE(ends_with(rows[2], "\u2502 deepseek-flash \u00b7 medium \u00b7 ask")) << rows[2];
    EXPECT_TRUE(ends_with(rows[11], "\u2502 F4 hide \u00b7 F6 walk \u00b7 \u21e7F4 compact")) << rows[11];
    // The panel column starts after the transcript's 96 columns and the separator.
    EXPECT_EQ(console::styled_text_width(rows[0].substr(0, rows[0].find("\u2502"))), 97u);
}

TEST(SidePanelHeader, TitleProductAccountAndModel)
{
    app::SidePanelSnapshot s = header_snapshot();
    Drawn d = draw(s, panel_roles());
    std::vector<std::string> text = d.text();
    // No title: the product line is line 0 and carries no target.
    EXPECT_EQ(text[0], "quarnel");
    ASSERT_FALSE(d.targets.empty());
    EXPECT_EQ(d.targets[0].line, 1u);
    EXPECT_EQ(d.targets[0].kind, uint16_t(PanelTarget::Header));

    s.title = "Fix the parser";
    s.peer_name = "otter";
    s.account = "ds";
    s.model = "flash";
    d = draw(s, panel_roles());
    text = d.text();
    EXPECT_EQ(text[0], "Fix the parser");
    EXPECT_EQ(d.targets[0].line, 0u);
    EXPECT_EQ(text[1], "quarnel otter");
    // Everything fits on the account line.
    EXPECT_EQ(text[2], "ds \u00b7 flash \u00b7 medium \u00b7 ask");
    EXPECT_NE(d.lines[2].find(std::string(SP_RESET) + "\x1b[91mmedium" + std::string(SP_RESET) + std::string(SP_DIM)),
              std::string::npos);

    // A long account pushes the model part to its own line, the model cut first.
    s.account = "a-very-long-account-name-that-fills";
    s.model = "a-model-name-of-great-length-indeed";
    s.effort_word = "xhigh";
    s.mode_word = "yolo";
    text = draw(s, panel_roles()).text();
    EXPECT_EQ(text[2], "a-very-long-account-name-that-\u2026");
    EXPECT_EQ(text[3], "a-model-name-of\u2026 \u00b7 xhigh \u00b7 yolo");

    // No effort level: "effort off", written in the surrounding dim.
    s = header_snapshot();
    s.account = "ds";
    s.model = "m";
    s.effort_word = {};
    d = draw(s, panel_roles());
    EXPECT_EQ(d.text()[1], "ds \u00b7 m \u00b7 effort off \u00b7 ask");

    // Update notice and Linear label follow.
    s.update_notice = "quarnel 2.1 is out";
    s.linear_label = "ENG-42";
    text = draw(s, panel_roles()).text();
    EXPECT_EQ(text[2], "quarnel 2.1 is out");
    EXPECT_EQ(text[3], "Linear ENG-42");
}

TEST(SidePanelHeader, ColoursOffWriteNoEscapeAtAll)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.title = "t";
    s.footer = true;
    s.tokens_in = 10;
    s.tokens_out = 5;
    s.cost = 1;
    s.cost_state = 0;
    for (const std::string& line : draw(s, SidePanelRoles{}, 30).lines)
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(SidePanelWriter, ListRowsSeparatorsLimitAndFooter)
{
    // List rows from the panel rows: 17 give 2, 18 give 3, 48 and more 8.
    app::SidePanelSnapshot s = header_snapshot();
    for (int i = 0; i < 20; ++i)
        s.files.push_back({"f", 1, 1});
    for (auto [rows, shown] : {std::pair{17, 1}, std::pair{18, 2}, std::pair{48, 7}, std::pair{60, 7}}) {
        Drawn d = draw(s, panel_roles(), rows);
        int file_rows = 0;
        for (const auto& t : d.targets)
            file_rows += t.kind == uint16_t(PanelTarget::File);
        EXPECT_EQ(file_rows, shown) << rows;
        EXPECT_GE(d.find("\u2026 "), 0) << rows;
    }

    // Separators: a blank line before each section, none before Index; in the compact pass only
    // before the first section after the header.
    s = header_snapshot();
    s.index_state = 2;
    s.window_known = true;
    s.window = 200000;
    s.tokens_in = 5;
    s.tokens_out = 5;
    std::vector<std::string> text = draw(s, panel_roles()).text();
    ASSERT_EQ(draw(s, panel_roles()).result.used, 8u);
    EXPECT_EQ(text[3], "");
    EXPECT_EQ(text[4], "Context · 200k window");
    EXPECT_EQ(text[5], "Index · fresh");
    EXPECT_EQ(text[6], "");
    EXPECT_EQ(text[7], "Tokens in 5 · out 5");
    text = draw(s, panel_roles(), 48, 256, true).text();
    ASSERT_EQ(draw(s, panel_roles(), 48, 256, true).result.used, 7u);
    EXPECT_EQ(text[3], "");
    EXPECT_TRUE(text[4].starts_with("Context"));
    EXPECT_TRUE(text[5].starts_with("Index"));
    EXPECT_TRUE(text[6].starts_with("Tokens"));

    // The line limit drops every later line and reports that the panel did not fit.
    Drawn d = draw(s, panel_roles(), 4, 4);
    EXPECT_EQ(d.result.used, 4u);
    EXPECT_TRUE(d.result.did_not_fit);
    d = draw(s, panel_roles(), 48);
    EXPECT_FALSE(d.result.did_not_fit);

    // The footer sits on the last row only when no turn runs and a row is free.
    s.footer = true;
    d = draw(s, panel_roles(), 20);
    EXPECT_EQ(d.result.used, 20u);
    EXPECT_EQ(d.text()[19], "F4 hide \u00b7 F6 walk \u00b7 \u21e7F4 compact");
    EXPECT_EQ(d.text()[18], "");
    d = draw(s, panel_roles(), 8);
    EXPECT_EQ(d.text()[d.result.used - 1].find("F4"), std::string::npos);
}

TEST(SidePanelWriter, AgesAndCompactDurations)
{
    struct Case {
        uint64_t seconds;
        std::string age;
    };
    const Case cases[] = {{0, "now"},          {59, "now"},         {60, "1m ago"},     {3700, "1h1m ago"},
                          {7200, "2h ago"},    {90061, "1d1h ago"}, {259200, "3d ago"}, {864000, "10d ago"},
                          {1036800, "12d ago"}};
    for (const Case& c : cases) {
        std::string out;
        push_age(c.seconds, out);
        EXPECT_EQ(out, c.age) << c.seconds;
        EXPECT_EQ(age_text_width(c.seconds), console::styled_text_width(c.age)) << c.seconds;
    }
    std::string out;
    duration_compact_text(30, out);
    EXPECT_EQ(out, "30s");
}

TEST(SidePanelWriter, BarsKeepTheirCells)
{
    std::string line;
    push_bar(line, panel_roles(), 20, 4, SP_PROMPT);
    EXPECT_EQ(line, std::string(SP_PROMPT) + "\u2501\u2501\u2501\u2501" + std::string(SP_DIM) + std::string(SP_RESET));
    line.clear();
    push_bar(line, SidePanelRoles{}, 1, 3, {});
    EXPECT_EQ(line, "\u2501\u2500\u2500");
}

} // namespace
} // namespace quarnel::screen
