// The side panel's refresh: the fingerprint cache and its time units, the refresh deadline,
// scrolling, the scroll markers and the selection highlight.

#include <gtest/gtest.h>

#include "screen/side_panel_refresh.h"
#include "app/app_state.h"
#include "tests/screen/side_panel_fixture.h"
#include "app/errand_state.h"
#include "app/side_panel_state.h"

namespace quarnel::screen {
namespace {

using namespace test_panel;

uint64_t g_wall = 1'800'000'000;
uint64_t test_wall() { return g_wall; }

struct RefreshCase {
    app::AppState state;
    SidePanelRoles roles = panel_roles();
    app::Instant start = app::Instant{} + std::chrono::hours(10);

    RefreshCase()
    {
        g_wall = 1'800'000'000;
        state.side_panel_on = true;
        state.term_cols = 150;
        state.term_rows = 40;
        state.current_account = "codex";
        state.current_model = "gpt-5";
    }
    void refresh(std::chrono::seconds after) { side_panel_refresh_with(state, roles, start + after, test_wall); }
    uint64_t generation() const { return state.side_panel->generation; }
};

TEST(SidePanelRefreshCache, UsageAgesRedrawOnlyWhenTheirShownValueChangesOrTheMinuteIsUp)
{
    RefreshCase c;
    accounts::UsageSnapshot row;
    row.account = "codex";
    row.read_at = g_wall - 300;
    row.windows = {{true, g_wall + 7230, "5h", 300, accounts::UsageWindowKind::W}};
    c.state.errands->usage.snapshots = {row};
    c.refresh(std::chrono::seconds(0));
    const uint64_t first = c.generation();
    ASSERT_TRUE(c.state.side_panel->deadline.has_value());
    EXPECT_EQ(*c.state.side_panel->deadline, c.start + std::chrono::seconds(60));
    // 20 seconds later: "5m ago" and "2h" still; the clock is not read again.
    g_wall += 1000;
    c.refresh(std::chrono::seconds(20));
    EXPECT_EQ(c.generation(), first);
    // The deadline has passed: redrawn, and the wall clock read anew.
    c.refresh(std::chrono::seconds(60));
    EXPECT_EQ(c.generation(), first + 1);
    EXPECT_EQ(c.state.side_panel->tick->wall_seconds, g_wall);

    // Compact mode never arms the deadline.
    c.state.settings.sidebar = state::SidebarMode::Compact;
    c.refresh(std::chrono::seconds(61));
    EXPECT_FALSE(c.state.side_panel->deadline.has_value());
    // Hidden: the deadline is cleared and the cache forgotten.
    c.state.settings.sidebar = state::SidebarMode::Auto;
    c.refresh(std::chrono::seconds(62));
    c.state.term_cols = 100;
    c.refresh(std::chrono::seconds(63));
    EXPECT_FALSE(c.state.side_panel->deadline.has_value());
    EXPECT_EQ(c.state.side_panel->key.state, 2u);
}

TEST(SidePanelRefreshCache, ThemeSelectionAndRowsRedraw)
{
    RefreshCase c;
    c.refresh(std::chrono::seconds(0));
    uint64_t generation = c.generation();
    c.refresh(std::chrono::seconds(1));
    EXPECT_EQ(c.generation(), generation);
    c.roles.fingerprint = 99; // another theme, the same snapshot
    c.refresh(std::chrono::seconds(2));
    EXPECT_EQ(c.generation(), ++generation);
    c.state.side_panel->selection = 500; // past the targets: clamped to the last
    c.refresh(std::chrono::seconds(3));
    EXPECT_EQ(c.generation(), ++generation);
    ASSERT_FALSE(c.state.side_panel->targets.empty());
    EXPECT_EQ(*c.state.side_panel->selection, c.state.side_panel->targets.size() - 1);
    const uint16_t line = c.state.side_panel->targets.back().line;
    EXPECT_EQ(c.state.side_panel_content[line].substr(0, SP_SELECTED.size()), SP_SELECTED);
    c.refresh(std::chrono::seconds(4));
    EXPECT_EQ(c.generation(), generation);
    c.state.term_rows = 41;
    c.refresh(std::chrono::seconds(5));
    EXPECT_EQ(c.generation(), ++generation);
}

TEST(SidePanelRefreshCache, FingerprintCountsTimesInTheirShownUnits)
{
    app::SidePanelSnapshot s = header_snapshot();
    s.memory_flag = 1;
    s.last_fact = "fact";
    s.now = {10'000, 0};
    auto fp_at = [&](uint64_t age) {
        s.last_fact_at = s.now.seconds - age;
        return side_panel_fingerprint(s);
    };
    EXPECT_EQ(fp_at(120), fp_at(170));   // 2m both
    EXPECT_NE(fp_at(170), fp_at(180));   // 2m, 3m
    EXPECT_NE(fp_at(58), fp_at(59));     // seconds below a minute
    EXPECT_EQ(fp_at(3700), fp_at(7100)); // 1h both
    EXPECT_EQ(fp_at(90000), fp_at(150000));

    s.last_fact = {};
    s.calls = {{"bash", "", "", {}, {1000, 0}}};
    auto fp_running = [&](uint64_t seconds, uint32_t nanos) {
        s.now = {1000 + seconds, nanos};
        return side_panel_fingerprint(s);
    };
    EXPECT_EQ(fp_running(10, 0), fp_running(10, 900'000'000));
    EXPECT_NE(fp_running(10, 0), fp_running(11, 0));
    EXPECT_EQ(fp_running(7205, 0), fp_running(7250, 0)); // minutes from an hour on
    EXPECT_NE(fp_running(7250, 0), fp_running(7260, 0));

    // Every shown value enters: a text, a count, a flag.
    app::SidePanelSnapshot t = header_snapshot();
    const uint64_t base = side_panel_fingerprint(t);
    t.mode_word = "auto";
    EXPECT_NE(side_panel_fingerprint(t), base);
    t = header_snapshot();
    t.mcp_servers = {"x"};
    EXPECT_NE(side_panel_fingerprint(t), base);
    t = header_snapshot();
    t.footer = true;
    EXPECT_NE(side_panel_fingerprint(t), base);
}

TEST(SidePanelScroll, ClampAndMarkers)
{
    EXPECT_EQ(side_panel_scroll_clamp(4, 30, 30, 0), 0u);
    EXPECT_EQ(side_panel_scroll_clamp(4, 30, 20, 0), 4u);
    EXPECT_EQ(side_panel_scroll_clamp(40, 30, 20, 0), 11u);
    EXPECT_EQ(side_panel_scroll_clamp(2, 10, 3, 1), 0u);
    EXPECT_EQ(side_panel_scroll_clamp(2, 10, 4, 1), 2u);

    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i)
        lines.push_back("line " + std::to_string(i));
    // Everything fits: no marker.
    std::vector<std::string> fitting = lines;
    side_panel_scroll_markers(fitting, 30, panel_roles(), 0, 30, 30, 0);
    EXPECT_EQ(fitting, lines);
    // 20 rows, scrolled by 4: the view starts at line 3, which shows the 4 lines above; it ends
    // before line 23, and line 22 shows the 8 below.
    side_panel_scroll_markers(lines, 30, panel_roles(), 4, 30, 20, 0);
    EXPECT_EQ(lines[3], std::string(SP_DIM) + "\u2191 4 more" + std::string(SP_RESET));
    EXPECT_EQ(lines[22], std::string(SP_DIM) + "\u2193 8 more \u00b7 scroll" + std::string(SP_RESET));
    EXPECT_EQ(lines[2], "line 2");
    EXPECT_EQ(lines[23], "line 23");
    // A panel of 3 rows under a title cannot scroll.
    std::vector<std::string> small = {"a", "b", "c", "d", "e"};
    side_panel_scroll_markers(small, 5, panel_roles(), 0, 5, 3, 1);
    EXPECT_EQ(small, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(SidePanelScroll, RefreshClampsTheOffsetWhenTheContentShrinks)
{
    RefreshCase c;
    c.state.term_rows = 6;
    c.state.turn_running = 1; // no key row
    c.state.session_title = "a title";
    c.state.goal_state.active = agent::GoalView{};
    c.state.goal_state.active->text = "reach the goal";
    c.state.goal_state.active->turns = 5;
    c.state.side_panel_scroll = 50;
    c.refresh(std::chrono::seconds(0));
    const uint64_t n = c.state.side_panel_lines;
    // The first draw did not fit, the compact pass still does not: the panel scrolls.
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(c.state.side_panel_rows, 6u);
    EXPECT_EQ(c.state.side_panel_head, 1u);
    EXPECT_EQ(c.state.side_panel_scroll, 3u);
    std::vector<std::string> view;
    EXPECT_EQ(side_panel_view_lines(c.state, view), 34u);
    ASSERT_EQ(view.size(), 6u);
    EXPECT_EQ(plain(view[0]), plain(c.state.side_panel_content[2]));
    EXPECT_EQ(plain(view[1]), "\u2191 3 more");
}

TEST(SidePanelScroll, SelectionHighlight)
{
    std::string scratch;
    std::string line = std::string(SP_HEADING) + "Git" + std::string(SP_RESET) + " main";
    side_panel_highlight(line, scratch, panel_roles(), 12);
    EXPECT_EQ(line, std::string(SP_SELECTED) + std::string(SP_HEADING) + "Git" + std::string(SP_RESET) +
                        std::string(SP_SELECTED) + " main    " + std::string(SP_RESET));
    // Colours off: a mark before a line narrower than the width, none on a full one.
    line = "short";
    side_panel_highlight(line, scratch, SidePanelRoles{}, 12);
    EXPECT_EQ(line, "\u203ashort");
    line = "exactly-12ch";
    side_panel_highlight(line, scratch, SidePanelRoles{}, 12);
    EXPECT_EQ(line, "exactly-12ch");
}

} // namespace
} // namespace quarnel::screen
