// The side panel's copy of the session's todo list: each step's display state (a step waiting for
// one that is not done is shown waiting, not open), the folded sub-steps, and a doing step's start
// read on the frame's wall clock.

#include <gtest/gtest.h>

#include "agent/planning/todo_list.h"
#include "app/app_state.h"
#include "screen/side_panel_refresh.h"

#include <memory>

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
    EXPECT_EQ(out.todo[1].accumulated_ms, 1000u);
    // Without a monotonic instant no start is known.
    side_panel_snapshot(state, false, 0, false, wall, std::nullopt, out);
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

} // namespace
} // namespace side_panel_sources
} // namespace quarnel::screen
