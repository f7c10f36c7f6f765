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

// A request the agent loop leaves is handed to the front end once, counted, and the turn runs
// again from its history without a new message; only then is the answer weighed.
TEST(GoalEngine, ARequestTheLoopLeftIsHandedOverAndTheTurnRunsAgain)
{
    ::quarnel::test::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    agent::AgentState agent;
    GoalSession session;
    session.agent = &agent;
    session.cwd = dir.path();
    std::vector<std::string> sent;
    session.run = [&](agent::AgentState& state, std::string_view message, std::vector<ai::ContentBlock>) -> agent::TurnResult {
        sent.emplace_back(message);
        if (sent.size() == 1)
            state.pending_trouble = 7;
        agent::TurnOutcome done;
        done.answer = "done";
        return done;
    };
    agent::GoalRequest request;
    request.text = "ship the release";
    agent::GoalState goal = agent::goal_state_new(request);
    std::vector<int32_t> asked;
    int reports = 0;
    GoalEngineHooks hooks;
    hooks.on_turn_trouble = [&](int32_t code) {
        asked.push_back(code);
        return false; // the answer does not matter for such a request
    };
    hooks.on_turn_report = [&](const agent::GoalTurnReport&) { ++reports; };
    goal_engine_run(session, goal, {"ship it", {}}, 1, hooks);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("ship it"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1], "") << "the repeated run sends no new message";
    EXPECT_EQ(asked, std::vector<int32_t>{7});
    EXPECT_FALSE(agent.pending_trouble);
    EXPECT_EQ(agent.pending_trouble_count, 1u);
    EXPECT_EQ(reports, 1) << "the answer of the repeated run is weighed once";
}

// A later turn's message is the short one while nothing else ran in the session since the goal's
// last turn: the goal's text is left out. A turn of the session in between brings it back.
TEST(GoalEngine, ALaterTurnIsBriefUnlessAnotherTurnRanInBetween)
{
    const struct {
        bool turn_between;
        const char* start;
    } cases[] = {
        {false, "[quarnel goal, turn 2]\nNot met: `false`"},
        {true, "[quarnel goal, turn 2]\nGoal: ship the release\nNot met: `false`"},
    };
    for (const auto& c : cases) {
        ::quarnel::test::TempDir dir;
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        agent::AgentState agent;
        GoalSession session;
        session.agent = &agent;
        session.cwd = dir.path();
        std::vector<std::string> sent;
        session.run = [&](agent::AgentState& state, std::string_view message,
                          std::vector<ai::ContentBlock>) -> agent::TurnResult {
            sent.emplace_back(message);
            state.history.push_back({ai::Role::User, {ai::TextBlock{std::string(message)}}});
            state.history.push_back({ai::Role::Assistant, {ai::TextBlock{"HYPOTHESIS: x\nRESULT: y"}}});
            agent::TurnOutcome done;
            done.answer = "HYPOTHESIS: x\nRESULT: y";
            return done;
        };
        agent::GoalRequest request;
        request.text = "ship the release";
        request.check = "false";
        agent::GoalState goal = agent::goal_state_new(request);
        goal_engine_run(session, goal, {"", {}}, 1, {});
        if (c.turn_between)
            ++agent.turn_counter; // the person's own turn of the session
        goal_engine_run(session, goal, {"", {}}, 1, {});
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(sent[1].starts_with(c.start)) << sent[1];
    }
}

} // namespace
} // namespace quarnel::turn
