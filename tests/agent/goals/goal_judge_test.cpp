// The judge's weighing of a goal turn as the goal's counters keep it: a judge that answers at
// once still took time, so the goal shows what it burnt.
#include "agent/goals/goal_judge.h"
#include "agent/goals/goal_run_state.h"
#include "agent/goals/goal_settle.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

constexpr std::string_view MET_ANSWER =
    R"({"verdict":"met","audit":[{"req":"the goal","evidence":"the check exited 0"}],)"
    R"("blockers":[],"reason":"it holds","wanted":"the goal","done":"shown","gaps":"an unasked --fast flag"})";

TEST(GoalJudge, AJudgeThatAnswersAtOnceCountsItsTime)
{
    JudgeSession session;
    session.own = [](std::string_view, std::string_view, std::chrono::milliseconds) -> JudgeChainResult {
        JudgeChainAnswer answer;
        answer.text = std::string(MET_ANSWER);
        answer.usage.input = 12;
        answer.usage.output = 5;
        return answer;
    };
    GoalJudgeContext context;
    context.session = &session;
    GoalRequest request;
    request.text = "file ok exists";
    GoalState goal = goal_state_new(request);
    GoalTurnPlan plan;
    plan.text = request.text;
    GoalTurnReport report;
    report.turn = 1;
    report.calls = 1;
    goal_judge_turn(context, plan, "The agent's final message:\nDone.", report, "");
    ASSERT_EQ(report.judged, 1u);
    EXPECT_EQ(report.verdict, JudgeVerdict::Met) << report.reason;
    EXPECT_GE(report.judge_ms, 1u);

    // Settled, the goal's summary carries the judge's time beside what it named as side-work.
    const GoalTurnOutcome outcome = goal_turn_settle(goal, GoalTurnRun{}, &report);
    EXPECT_EQ(outcome.kind, GoalTurnOutcome::Kind::Met);
    const GoalSummary summary = goal_summary_from_state(goal, goal.ran_ms, 0, 0);
    EXPECT_NE(summary.judge_ms, 0u);
    EXPECT_EQ(summary.judge_tokens, 17u);
    EXPECT_EQ(summary.gaps, "an unasked --fast flag");
}

} // namespace
} // namespace quarnel::agent
