// The goal summary the JSON-RPC snapshot shows: the last reason, the waited-on party, the next
// idea and the claims each taken from where the goal keeps them, the counters copied.
#include "agent/goals/goal_run_state.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

GoalState goal_of(std::string text)
{
    GoalRequest request;
    request.text = std::move(text);
    request.turns = 5;
    return goal_state_new(std::move(request));
}

TEST(GoalSummary, AFreshGoalGivesItsTextStatusAndCeilingOnly)
{
    const GoalState goal = goal_of("tests pass");
    const GoalSummary summary = goal_summary_from_state(goal, 42, 7, 9);
    EXPECT_EQ(summary.first, 7u);
    EXPECT_EQ(summary.second, 9u);
    EXPECT_EQ(summary.text, "tests pass");
    EXPECT_EQ(summary.status, "running");
    EXPECT_EQ(summary.ran_ms, 42u);
    EXPECT_EQ(summary.turns, 5u);
    EXPECT_EQ(summary.last_reason, std::nullopt);
    EXPECT_EQ(summary.waiting_peer, std::nullopt);
    EXPECT_EQ(summary.next_idea, std::nullopt);
    EXPECT_TRUE(summary.claims.empty());
    EXPECT_EQ(summary.push, std::nullopt);
}

TEST(GoalSummary, TheLastReportAndTheTrailFillTheirFields)
{
    GoalState goal = goal_of("tests pass");
    GoalTurnReport report;
    report.reason = "two tests fail";
    report.claims = {"the parser is fixed"};
    report.next_idea = "look at the lexer";
    report.pending_peer = "reviewer";
    goal.last_report = report;
    goal.judge_report = GoalJudgeReport{"judged", GoalOutcomeTexts{"w", "d", "the lexer", "l"}, true};
    goal.queued_ms = 3;
    goal.judge_ms = 4;
    goal.judge_tokens = 5;
    goal.turns_done = 2;
    goal.vetoes = 1;
    goal.trail.idle = 2;
    goal.trail.repeats = 1;
    goal.trail.answers = {"yes"};
    goal.trail.push = GoalPush{GoalPush::Kind::Rethink, false, "stuck"};
    GoalSummary summary = goal_summary_from_state(goal, 0, 0, 0);
    EXPECT_EQ(summary.last_reason, "two tests fail");
    EXPECT_EQ(summary.gaps, "the lexer");
    EXPECT_EQ(summary.claims, std::vector<std::string>{"the parser is fixed"});
    EXPECT_EQ(summary.next_idea, "look at the lexer");
    EXPECT_EQ(summary.waiting_peer, "reviewer");
    EXPECT_EQ(summary.push, "rethink");
    EXPECT_EQ(summary.answers, std::vector<std::string>{"yes"});
    EXPECT_EQ(std::tuple(summary.queued_ms, summary.judge_ms, summary.judge_tokens, summary.turns_done),
              std::tuple(3u, 4u, 5u, 2u));
    EXPECT_EQ(std::tuple(summary.vetoes, summary.idle, summary.repeats), std::tuple(1, 2, 1));

    // The trail's pending idea comes before the report's; a goal paused waiting for someone names
    // them from its reason, whoever the report names.
    goal.trail.pending_idea = "ask the owner";
    goal.status = {GoalStatus::Kind::Paused, GoalStopReason{GoalStopReason::Kind::WaitingExternal, "the owner"}};
    summary = goal_summary_from_state(goal, 0, 0, 0);
    EXPECT_EQ(summary.next_idea, "ask the owner");
    EXPECT_EQ(summary.waiting_peer, "the owner");
    EXPECT_EQ(summary.status, "paused");

    // Without a last report the judge report's text is the last reason, and there are no claims.
    goal.last_report.reset();
    summary = goal_summary_from_state(goal, 0, 0, 0);
    EXPECT_EQ(summary.last_reason, "judged");
    EXPECT_TRUE(summary.claims.empty());
}

} // namespace
} // namespace quarnel::agent
