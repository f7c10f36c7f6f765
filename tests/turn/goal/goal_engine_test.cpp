// The goal engine's turn: an extension's hook that refuses the goal's input ends the turn without
// a report, refused with the hook's reason, which pauses the goal and names the reason.
#include "turn/goal/goal_engine.h"

#include "agent/agent_session.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarnel::turn {
namespace {

TEST(GoalEngine, AHookThatRefusesTheInputPausesTheGoalWithItsReason)
{
    const struct {
        const char* hook_text;
        const char* reason;
    } cases[] = {
        {"  no deploys on a Friday \n", "no deploys on a Friday"},
        {" ", "the hook gave no reason"},
    };
    for (const auto& c : cases) {
        ::quarnel::test::TempDir dir;
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        agent::AgentState agent;
        GoalSession session;
        session.agent = &agent;
        session.cwd = dir.path();
        int runs = 0;
        session.run = [&](agent::AgentState&, std::string_view, std::vector<ai::ContentBlock>) -> agent::TurnResult {
            ++runs;
            agent::TurnOutcome blocked;
            blocked.answer = c.hook_text;
            blocked.stop_reason = static_cast<uint8_t>(ai::StopReason::Blocked);
            return blocked;
        };
        agent::GoalRequest request;
        request.text = "ship the release";
        agent::GoalState goal = agent::goal_state_new(request);
        bool reported = false;
        GoalEngineHooks hooks;
        hooks.on_turn_report = [&](const agent::GoalTurnReport&) { reported = true; };
        goal_engine_run(session, goal, {"ship it", {}}, 1, hooks);
        EXPECT_EQ(runs, 1) << c.hook_text;
        EXPECT_FALSE(reported) << "a refused input is never weighed";
        EXPECT_EQ(goal.status.kind, agent::GoalStatus::Kind::Paused) << c.hook_text;
        ASSERT_TRUE(goal.status.reason) << c.hook_text;
        EXPECT_EQ(goal.status.reason->text, c.reason);
        ASSERT_FALSE(goal.trail.log.empty());
        EXPECT_EQ(goal.trail.log.back().o, std::string("hook refused: ") + c.reason);
    }
}

} // namespace
} // namespace quarnel::turn
