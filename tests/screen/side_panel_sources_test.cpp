// The side panel's copy of the session's todo list: each step's display state (a step waiting for
// one that is not done is shown waiting, not open), the folded sub-steps, and a doing step's start
// read on the frame's wall clock; the Memory section's figures, the session's tokens over every
// turn, and each MCP server's calls.

#include <gtest/gtest.h>

#include "agent/planning/todo_list.h"
#include "app/app_state.h"
#include "app/side_panel_state.h"
#include "app/slash_state.h"
#include "mcp/hub/hub.h"
#include "mcp/hub/reload.h"
#include "tests/support/temp_dir.h"
#include "screen/side_panel_refresh.h"

#include <array>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace quarnel::screen {
namespace side_panel_sources {
namespace {

const app::Instant AT = app::Instant{} + std::chrono::hours(5);

agent::TodoStep step(uint32_t id, std::string text, agent::TodoState state, std::vector<uint32_t> after = {})
{
    agent::TodoStep s;
    s.id = id;
    s.text = std::move(text);
    s.state = state;
    s.after = std::move(after);
    return s;
}

TEST(SidePanelSources, TodoStepsShowTheirStateAndWhatTheyWaitFor)
{
    app::AppState state;
    state.todo_list = std::make_shared<agent::TodoList>();
    std::vector<agent::TodoStep> steps = {
        step(1, "read", agent::TodoState::Done),
        step(2, "fix", agent::TodoState::Doing),
        step(3, "test", agent::TodoState::Todo, {2}), // waits for a step not done
        step(4, "docs", agent::TodoState::Todo, {1}), // what it waits for is done: open
        step(5, "ship", agent::TodoState::Blocked),
    };
    steps[1].started = AT - std::chrono::seconds(65);
    steps[1].spent_ms = 1000;
    // under holds a step's id, not an index: step 3 becomes a sub-step of step 2, apart from
    // waiting for it through after.
    steps[2].under = 2;
    agent::todo_list_install(*state.todo_list, steps);

    side_panel_sources_refresh(state, 0);
    app::SidePanelSnapshot out;
    const app::PanelInstant wall{1'700'000'000, 0};
    side_panel_snapshot(state, false, 0, false, wall, AT, out);
    ASSERT_EQ(out.todo.size(), 5u);
    const uint8_t expected[] = {3, 2, 1, 0, 4};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(out.todo[i].display, expected[i]) << out.todo[i].text;
    EXPECT_TRUE(out.todo[2].sub_step);
    EXPECT_FALSE(out.todo[3].sub_step);
    // The doing step began 65 s before the frame, on the wall clock too.
    EXPECT_EQ(out.todo[1].started.seconds, wall.seconds - 65);
    // spent_ms passes through unchanged: the 65 s since the start are not added to it.
    EXPECT_EQ(out.todo[1].accumulated_ms, 1000u);
    // Without a monotonic instant no start is known.
    side_panel_snapshot(state, false, 0, false, wall, std::nullopt, out);
    // out still holds the start from the snapshot before, so this also shows that a new snapshot
    // clears it.
    EXPECT_FALSE(out.todo[1].started.known());
}

TEST(SidePanelSources, NoListNoRows)
{
    app::AppState state;
    side_panel_sources_refresh(state, 0);
    app::SidePanelSnapshot out;
    side_panel_snapshot(state, false, 0, false, {}, AT, out);
    EXPECT_TRUE(out.todo.empty());
    EXPECT_TRUE(out.peers.empty());
    EXPECT_FALSE(out.peers_on);
}

TEST(SidePanelSources, TheMemorySectionShowsWhatTheSessionsMemoryHolds)
{
    struct Case {
        const char* what;
        app::PanelMemoryCopy copy;
        uint32_t flag;
    };
    // The first member of the copy switches the section: when it is false the flag is 0 even with
    // 3 and 1 facts. When it is true, facts or a change count without facts give 1.
    const Case cases[] = {
        {"no memory", {}, 0},
        {"an empty memory unchanged", {true, {0, 0}, {}, "", 0}, 0},
        {"facts", {true, {3, 1}, {}, "", 0}, 1},
        {"a change only (the fact removed again)", {true, {0, 0}, {0, 0, 0, 0, 0, 1}, "", 0}, 1},
        {"facts off with the memory", {false, {3, 1}, {}, "", 0}, 0},
    };
    for (const Case& c : cases) {
        app::AppState state;
        state.side_panel->sources.memory = c.copy;
        app::SidePanelSnapshot out;
        side_panel_snapshot(state, false, 0, false, {}, AT, out);
        EXPECT_EQ(out.memory_flag, c.flag) << c.what;
    }
    app::AppState state;
    // The two fact counts differ, 3 and 1, so a swap would fail. The fact's time lies 1000 s
    // before the wall instant and must come back as that absolute time, not as an age.
    state.side_panel->sources.memory = {true, {3, 1}, {1, 2, 0, 0, 0, 1}, "musl needs static linking", 1'699'999'000};
    app::SidePanelSnapshot out;
    side_panel_snapshot(state, false, 0, false, {1'700'000'000, 0}, AT, out);
    EXPECT_EQ(out.project_facts, 3u);
    EXPECT_EQ(out.global_facts, 1u);
    EXPECT_EQ(out.memory_changes, (std::array<uint32_t, 6>{1, 2, 0, 0, 0, 1}));
    EXPECT_EQ(out.last_fact, "musl needs static linking");
    EXPECT_EQ(out.last_fact_at, 1'699'999'000u);
}

TEST(SidePanelSources, TheTokensCountEveryTurnOfTheSession)
{
    struct Case {
        const char* what;
        ai::Usage finished; // the turns that ended
        ai::Usage running;  // the turn still running
        uint64_t in, out, thinking, cache;
    };
    // Ended and running turns are added field by field: in the last case 120 + 12 = 132, 50 + 5 =
    // 55, 7 + 3 = 10 and 40 + 4 = 44.
    const Case cases[] = {
        {"nothing spent", {}, {}, 0, 0, 0, 0},
        {"a running first turn", {}, {12, 5, 3, 4}, 12, 5, 3, 4},
        {"the turns that ended, none running", {120, 50, 7, 40}, {}, 120, 50, 7, 40},
        {"both", {120, 50, 7, 40}, {12, 5, 3, 4}, 132, 55, 10, 44},
    };
    for (const Case& c : cases) {
        app::AppState state;
        state.session_usage_sums = c.finished;
        state.turn_usage_totals = c.running;
        app::SidePanelSnapshot out;
        side_panel_snapshot(state, false, 0, false, {}, AT, out);
        EXPECT_EQ(out.tokens_in, c.in) << c.what;
        EXPECT_EQ(out.tokens_out, c.out) << c.what;
        EXPECT_EQ(out.tokens_thinking, c.thinking) << c.what;
        EXPECT_EQ(out.tokens_cache_read, c.cache) << c.what;
    }
}

TEST(SidePanelSources, EachMcpServerShowsTheCallsSentToIt)
{
    app::AppState state;
    state.slash->mcp_servers = {{"docs", "the docs"}, {"tracker", ""}};
    app::SidePanelSnapshot out;
    // Without a hub no count is known: none is shown.
    side_panel_snapshot(state, false, 0, false, {}, AT, out);
    EXPECT_TRUE(out.mcp_calls.empty());
    std::vector<mcp::McpServerSpec> specs(2);
    specs[0].name = "docs";
    specs[1].name = "tracker";
    state.slash->mcp_hub = mcp::mcp_hub_new("mcp.toml", specs, std::nullopt);
    mcp::mcp_hub_call_counted(*state.slash->mcp_hub, 1);
    mcp::mcp_hub_call_counted(*state.slash->mcp_hub, 1);
    side_panel_snapshot(state, false, 0, false, {}, AT, out);
    EXPECT_EQ(out.mcp_servers, (std::vector<std::string_view>{"docs", "tracker"}));
    EXPECT_EQ(out.mcp_calls, (std::vector<uint64_t>{0, 2}));
    // A count changes what the panel shows, so it changes the fingerprint.
    const uint64_t before = side_panel_fingerprint(out);
    // This call goes to docs and turns {0, 2} into {1, 2}; names and clocks stay the same, so only
    // the count can move the fingerprint.
    mcp::mcp_hub_call_counted(*state.slash->mcp_hub, 0);
    side_panel_snapshot(state, false, 0, false, {}, AT, out);
    EXPECT_NE(side_panel_fingerprint(out), before);
}

TEST(SidePanelSources, TheMcpSectionFollowsMcpTomlReadAfresh)
{
    const quarnel::test::TempDir dir;
    auto parsed = mcp::mcp_config_parse("[[server]]\nname = docs\ncommand = x\n[[server]]\nname = tracker\ncommand = x\n");
    ASSERT_TRUE(parsed) << parsed.error();
    app::AppState state;
    state.slash->mcp_hub = mcp::mcp_hub_new(dir / "mcp.toml", std::move(*parsed), std::nullopt);
    state.slash->mcp_servers = mcp::mcp_server_summaries(*state.slash->mcp_hub);
    mcp::mcp_hub_call_counted(*state.slash->mcp_hub, 1);
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the reload check runs.
    std::ofstream(dir / "mcp.toml") << "[[server]]\nname = tracker\ncommand = x\n[[server]]\nname = wiki\ncommand = x\n";
    (void)mcp::mcp_reload_check(*state.slash->mcp_hub, mcp::McpTellListener::No);
    // The reload check is given only the hub, while the names in state.slash were taken before it,
    // so the refresh must run between the reload and the snapshot.
    side_panel_sources_refresh(state, 0);
    app::SidePanelSnapshot out;
    side_panel_snapshot(state, false, 0, false, {}, AT, out);
    EXPECT_EQ(out.mcp_servers, (std::vector<std::string_view>{"tracker", "wiki"}));
    // Counts follow the server's name, not its place: tracker was called at index 1 and keeps its
    // 1 at index 0, while the new wiki starts from 0.
    EXPECT_EQ(out.mcp_calls, (std::vector<uint64_t>{1, 0}));
}

} // namespace
} // namespace side_panel_sources
} // namespace quarnel::screen
