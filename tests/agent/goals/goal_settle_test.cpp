// The settlement of goal turns: judge-unreachable turns that do not count and wait, then pause;
// the turn ceiling against a met verdict; failures that press the model; the push ladder's rounds
// and waits; a claimed block challenged, then confirmed; and resuming a held goal.
#include "agent/goals/goal_settle.h"
#include "agent/goals/goal_trail.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Kind = GoalTurnOutcome::Kind;
using Why = GoalStopReason::Kind;
using std::chrono::seconds;

// A `turns` of 0 means no ceiling: the field then stays unset in the request. The other values
// become the goal's turn ceiling, so `fresh_goal(5)` may spend five turns. `check` is the command
// that shows the goal met, absent by default.
GoalState fresh_goal(uint32_t turns = 0, std::optional<std::string> check = std::nullopt)
{
    GoalRequest request;
    request.text = "the goal";
    request.check = std::move(check);
    if (turns != 0)
        request.turns = turns;
    return goal_state_new(request);
}

// Builds the report of a turn that a model weighed once. Tests that settle several turns pass
// their own turn number and set fields such as `proven`, `hypothesis` or `marker` on the result
// before settling it.
GoalTurnReport judged(JudgeVerdict verdict, std::string reason = "reason", uint32_t turn = 1)
{
    GoalTurnReport report;
    report.verdict = verdict;
    report.reason = std::move(reason);
    report.judge = {VerdictJudge::Kind::Model, "m"};
    report.judged = 1;
    report.turn = turn;
    report.calls = 1; // a turn that made calls is not only talking
    return report;
}

// The verdict is an ordinary NotYet, so the flag alone sets this report apart from one the judge
// weighed. Its reason comes back as the detail of the Wait and Pause outcomes.
GoalTurnReport unreached()
{
    GoalTurnReport report = judged(JudgeVerdict::NotYet, "judge: timed out");
    report.judge_unreached = true;
    return report;
}

// One goal is settled five times, because the answer depends on how many unreached turns came
// before: two go on at once, the third waits 30 s, the fourth 120 s, and the fifth pauses. The
// ceiling of 5 is high enough to leave both waits in place; the next test lowers it to 2 and loses
// them.
TEST(GoalSettle, AnUnreachableJudgeWaitsTwiceThenPausesAndSpendsNoTurns)
{
    GoalState goal = fresh_goal(5);
    const GoalTurnRun run;
    std::vector<GoalTurnOutcome> outcomes;
    for (int i = 0; i < 5; ++i) {
        const GoalTurnReport report = unreached();
        outcomes.push_back(goal_turn_settle(goal, run, &report));
    }
    // The ceiling is measured against `turns_done`, so a silent judge must not add to it.
    EXPECT_EQ(goal.turns_done, 0u);
    EXPECT_EQ(outcomes[0].kind, Kind::Continue);
    EXPECT_EQ(outcomes[1].kind, Kind::Continue);
    EXPECT_EQ(outcomes[2], (GoalTurnOutcome{Kind::Wait, {Why::Judge, "judge: timed out"}, seconds(30)}));
    EXPECT_EQ(outcomes[3], (GoalTurnOutcome{Kind::Wait, {Why::Judge, "judge: timed out"}, seconds(120)}));
    EXPECT_EQ(outcomes[4].kind, Kind::Pause);
    EXPECT_EQ(outcomes[4].why, (GoalStopReason{Why::Judge, "judge: timed out"}));
}

// The turns the judge never weighed spend no turn, but once as many ran as the ceiling allows, the
// goal pauses on the silent judge rather than running or waiting on.
TEST(GoalSettle, AnUnreachableJudgeStillKeepsToTheTurnCeiling)
{
    // With a ceiling of 2 the second unreached turn pauses, where the test above, with a ceiling
    // of 5, still went on at its second. The pause names the judge rather than the ceiling as its
    // reason.
    GoalState goal = fresh_goal(2);
    const GoalTurnRun run;
    const GoalTurnReport report = unreached();
    EXPECT_EQ(goal_turn_settle(goal, run, &report).kind, Kind::Continue);
    EXPECT_EQ(goal_turn_settle(goal, run, &report), (GoalTurnOutcome{Kind::Pause, {Why::Judge, "judge: timed out"}, {}}));
    EXPECT_EQ(goal.turns_done, 0u);
}

// Both passes run five turns against a ceiling of 5 and differ just in the last verdict. If the
// ceiling were weighed before the verdict, a goal met on its last permitted turn would be reported
// as stopped.
TEST(GoalSettle, TheTurnCeilingStopsTheGoalButNeverOverridesMet)
{
    for (const bool met_last : {false, true}) {
        SCOPED_TRACE(met_last);
        GoalState goal = fresh_goal(5);
        GoalTurnOutcome last;
        for (uint32_t turn = 1; turn <= 5; ++turn) {
            // Met is given on the fifth turn of the second pass and nowhere else. The reason
            // carries the turn number, so no two turns of a pass report the same text.
            GoalTurnReport report = judged(met_last && turn == 5 ? JudgeVerdict::Met : JudgeVerdict::NotYet,
                                           "turn " + std::to_string(turn) + " is not there yet", turn);
            report.proven = {{"item " + std::to_string(turn), "shown"}}; // each turn moves
            last = goal_turn_settle(goal, GoalTurnRun{}, &report);
            if (turn < 5) {
                EXPECT_EQ(last.kind, Kind::Continue) << turn;
            }
        }
        // Unlike the unreached turns above, weighed ones are counted, and the turn that meets the
        // goal is counted too.
        EXPECT_EQ(goal.turns_done, 5u);
        if (met_last)
            EXPECT_EQ(last.kind, Kind::Met);
        else
            EXPECT_EQ(last, (GoalTurnOutcome{Kind::Stop, {Why::Turns, {}}, seconds(0)}));
    }
}

// The turns fail with no report at all, so settlement has just the run's error text to go by. The
// third failure in a row sets a push on the trail while the outcome stays Continue; the push is
// therefore read from the goal, not from what settlement returns.
TEST(GoalSettle, RepeatedFailuresPressTheModelWithTheFirstLadderStep)
{
    struct Case {
        std::string failure;
        std::string why;
    };
    // The two failures climb the same ladder but are told apart in the push: one gives failed
    // turns as its cause, the other a spent step limit.
    const Case cases[] = {
        {"the provider answered 503: busy", "turns failed repeatedly without finishing"},
        {"the limit on turns is spent (40); raise it", "step limit spent repeatedly without finishing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        GoalState goal = fresh_goal();
        GoalTurnRun run;
        run.error_text = c.failure;
        EXPECT_EQ(goal_turn_settle(goal, run, nullptr).kind, Kind::Continue);
        EXPECT_EQ(goal_turn_settle(goal, run, nullptr).kind, Kind::Continue);
        EXPECT_EQ(goal_turn_settle(goal, run, nullptr).kind, Kind::Continue);
        // An ASSERT, since the next line dereferences the optional push.
        ASSERT_TRUE(goal.trail.push);
        EXPECT_EQ(*goal.trail.push, (GoalPush{GoalPush::Kind::Change, false, c.why}));
        EXPECT_EQ(goal.trail.press, 1);
        // A spent limit is logged in fixed words without its number, while another error keeps its
        // whole text after "error: ".
        EXPECT_EQ(goal.trail.log.back().o, c.failure.starts_with("the limit") ? "step limit spent" : "error: " + c.failure);
    }
}

// Here the wait comes on the first failure, not after three as with the 503 above: the same bad
// request would fail again however the model is pressed. The waits are 30 s, then 120 s, then the
// goal pauses.
TEST(GoalSettle, AFailureThatRepeatingCannotCureWaitsThenPauses)
{
    GoalState goal = fresh_goal();
    GoalTurnRun run;
    run.error_text = "provider error invalid_request_error: bad field";
    EXPECT_EQ(goal_turn_settle(goal, run, nullptr),
              (GoalTurnOutcome{Kind::Wait, {Why::Error, *run.error_text}, seconds(30)}));
    EXPECT_EQ(goal_turn_settle(goal, run, nullptr),
              (GoalTurnOutcome{Kind::Wait, {Why::Error, *run.error_text}, seconds(120)}));
    EXPECT_EQ(goal_turn_settle(goal, run, nullptr), (GoalTurnOutcome{Kind::Pause, {Why::Error, *run.error_text}, seconds(0)}));
    // The pause clears the count of waits that led up to it.
    EXPECT_EQ(goal.trail.waits, 0);
}

// 48 failures make 16 pushes, one for each third failure. Pushes 0 to 6 are the first round and go
// on at once. Push 7, at i = 23, opens the second round with a 30 s wait, and push 14, at i = 44,
// opens the third with 120 s.
TEST(GoalSettle, TheLadderGoesRoundAndEveryNewRoundWaitsLonger)
{
    GoalState goal = fresh_goal();
    GoalTurnRun run;
    run.error_text = "the provider answered 503: busy";
    std::vector<GoalTurnOutcome> pushes;
    // Every third failed turn takes one step of the ladder.
    for (int i = 0; i < 3 * 16; ++i) {
        const GoalTurnOutcome outcome = goal_turn_settle(goal, run, nullptr);
        if (i % 3 == 2)
            pushes.push_back(outcome);
    }
    ASSERT_EQ(pushes.size(), 16u);
    for (int step = 0; step < 7; ++step)
        EXPECT_EQ(pushes[step].kind, Kind::Continue) << step;
    EXPECT_EQ(pushes[7], (GoalTurnOutcome{Kind::Wait, {Why::Exhausted, {}}, seconds(30)}));
    EXPECT_EQ(pushes[14], (GoalTurnOutcome{Kind::Wait, {Why::Exhausted, {}}, seconds(120)}));
    // Two rounds have been used up by then; push 15 is still inside the third and adds none.
    EXPECT_EQ(goal.trail.rounds, 2);
}

// The same block is claimed three turns running, by the judge's verdict and by the agent's marker.
// The first two claims are answered with another turn, and the third is accepted as a pause that
// asks for what is missing. Believing the first claim would let a goal end on an untested excuse.
TEST(GoalSettle, AClaimedBlockIsChallengedThenConfirmedWithoutEdits)
{
    GoalState goal = fresh_goal();
    std::vector<GoalTurnOutcome> outcomes;
    for (uint32_t turn = 1; turn <= 3; ++turn) {
        GoalTurnReport report = judged(JudgeVerdict::Impossible, "needs the password", turn);
        report.hypothesis = "the login needs a secret";
        report.marker = {GoalMarker::Kind::Blocked, "needs the password"};
        outcomes.push_back(goal_turn_settle(goal, GoalTurnRun{}, &report));
    }
    EXPECT_EQ(outcomes[0].kind, Kind::Continue);
    EXPECT_EQ(outcomes[1].kind, Kind::Continue);
    EXPECT_EQ(goal.trail.log[1].o, "blocked: needs the password");
    EXPECT_EQ(outcomes[2], (GoalTurnOutcome{Kind::Pause, {Why::Blocked, "needs the password"}, seconds(0)}));
    // The claims gathered for the confirmation are dropped once it is given.
    EXPECT_TRUE(goal.trail.blocked.empty());
}

// There is no marker here, so the block is the judge's word alone. The push says so by its kind,
// Judged, and repeats the judge's reason; it is set on the very first claim.
TEST(GoalSettle, ThePushOfAChallengeNamesWhoEndedWithTheBlock)
{
    GoalState goal = fresh_goal();
    GoalTurnReport report = judged(JudgeVerdict::Impossible, "cannot reach the server");
    report.hypothesis = "the server is down";
    (void)goal_turn_settle(goal, GoalTurnRun{}, &report);
    ASSERT_TRUE(goal.trail.push);
    EXPECT_EQ(*goal.trail.push, (GoalPush{GoalPush::Kind::Judged, true, "cannot reach the server"}));
}

// These endings pause at once, with no wait and no ladder, and need no report.
TEST(GoalSettle, InterruptedAndRefusedTurnsPause)
{
    struct Case {
        GoalTurnRun run;
        GoalStopReason why;
        std::string log;
    };
    GoalTurnRun interrupted;
    interrupted.interrupted = true;
    GoalTurnRun refused;
    refused.refused = true;
    // A copy of the refused run: `refused` stays true and the hook's reason is added, which turns
    // Refused into RefusedWith and puts the reason in the log line.
    GoalTurnRun hook = refused;
    hook.hook_reason = "no secrets";
    const Case cases[] = {
        {interrupted, {Why::Interrupted, {}}, "interrupted"},
        {refused, {Why::Refused, {}}, "refused"},
        {hook, {Why::RefusedWith, "no secrets"}, "hook refused: no secrets"},
    };
    for (const Case& c : cases) {
        GoalState goal = fresh_goal();
        const GoalTurnOutcome outcome = goal_turn_settle(goal, c.run, nullptr);
        EXPECT_EQ(outcome.kind, Kind::Pause);
        EXPECT_EQ(outcome.why, c.why);
        EXPECT_EQ(goal.trail.log.back().o, c.log);
    }
}

// The call does more than give a text: when nothing stands in the way it returns nullopt and sets
// the goal running again, so it is not a plain query.
TEST(GoalSettle, AStoppedGoalRunsAgainOnlyWhenItsCeilingAllows)
{
    GoalState goal = fresh_goal(2);
    goal.turns_done = 2;
    goal.status = {GoalStatus::Kind::Stopped, GoalStopReason{Why::Turns, {}}};
    EXPECT_EQ(goal_stop_reason_text(goal), "the goal stopped: its turns are spent \u2014 raise the limit first");
    // Two turns are done, so a ceiling of 3 leaves one to run.
    goal.request.turns = 3;
    EXPECT_EQ(goal_stop_reason_text(goal), std::nullopt);
    EXPECT_EQ(goal.status.kind, GoalStatus::Kind::Running);
    // The ceiling still has room here, yet a met goal is not started again.
    goal.status = {GoalStatus::Kind::Met, std::nullopt};
    EXPECT_EQ(goal_stop_reason_text(goal), "the goal is met already");
}

// The two dashed lines of the text become two criteria, verified by the request's check command.
// The verdict is NotYet throughout, so a criterion can be marked before the goal as a whole is
// met.
TEST(GoalSettle, ACheckThatPassesRecordsItsLineAndMarksCriteria)
{
    GoalRequest request;
    request.text = "ship it:\n- build passes cleanly\n- tests pass cleanly";
    request.check = "make check";
    GoalState goal = goal_state_new(request);
    ASSERT_EQ(goal.trail.criteria.size(), 2u);
    EXPECT_EQ(goal.trail.criteria[0].verifier, (CriterionVerifier{CriterionVerifier::Kind::Command, "make check"}));
    GoalTurnReport report = judged(JudgeVerdict::NotYet, "tests still fail here");
    report.check_run = CommandRun{"compiled\nall built\n", 0, 7, 1200, 0, false, false};
    // The leading "1:" points at the first criterion. The second has no proof in the report and
    // has to stay NotYet, even though the check itself passed.
    report.proven = {{"1: build passes cleanly", "make ok"}};
    report.tree_hash = "00000000000000aa";
    (void)goal_turn_settle(goal, GoalTurnRun{}, &report);
    EXPECT_EQ(goal.trail.criteria[0].state.kind, CriterionState::Kind::Verified);
    EXPECT_EQ(goal.trail.criteria[0].state.tree_hash, "00000000000000aa");
    EXPECT_EQ(goal.trail.criteria[1].state.kind, CriterionState::Kind::NotYet);
    // The evidence quotes the last line the check printed, "all built", and leaves out "compiled".
    EXPECT_EQ(goal.trail.evidence.back(), "#1 check [ok]: all built");
}

} // namespace
} // namespace quarnel::agent
