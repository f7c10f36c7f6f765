// The session's goal operations a front end calls: a new goal takes the settings for what the
// person left unset, a resume applies its changes and refuses a goal that cannot go on, a pause
// holds a running goal, and the status object without a goal is the fixed none.
#include "session/goal/session_goal.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarnel::session {
namespace {

TEST(SessionGoal, ANewGoalTakesTheSettingsForWhatThePersonLeftUnset)
{
    state::Settings settings;
    settings.goal_turns = 8;
    settings.goal_minutes = 30;
    settings.goal_dollars = 250;
    settings.goal_default_check = "make test";
    settings.goal_final_check = "make lint";
    settings.goal_audit = state::SettingToggle::On;
    Result<agent::GoalState> plain = session_goal_new("  tests pass  ", {}, settings);
    ASSERT_TRUE(plain) << plain.error().message();
    agent::GoalRequest expected;
    expected.text = "tests pass";
    expected.check = "make test";
    expected.turns = 8;
    expected.minutes = 30;
    expected.dollars_cents = 250;
    expected.final_check = "make lint";
    expected.audit = true;
    EXPECT_EQ(plain->request, expected);
    EXPECT_EQ(plain->status.kind, agent::GoalStatus::Kind::Running);

    GoalChanges changes;
    changes.check = "cargo test";
    changes.turns = 2;
    changes.final_check = std::optional<std::string>();
    changes.audit = false;
    Result<agent::GoalState> given = session_goal_new("tests pass", changes, settings);
    ASSERT_TRUE(given);
    expected.check = "cargo test";
    expected.turns = 2;
    expected.final_check.reset();
    expected.audit = false;
    EXPECT_EQ(given->request, expected);

    EXPECT_FALSE(session_goal_new("   ", {}, settings));
}

TEST(SessionGoal, AResumeAppliesItsChangesAndRefusesAGoalThatCannotGoOn)
{
    Result<agent::GoalState> goal = session_goal_new("tests pass", {}, state::Settings{});
    ASSERT_TRUE(goal);
    goal->status = {agent::GoalStatus::Kind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Asked, {}}};
    GoalChanges changes;
    changes.minutes = 10;
    changes.final_check = std::optional<std::string>("make lint");
    ASSERT_TRUE(session_goal_resume(*goal, changes));
    EXPECT_EQ(goal->status.kind, agent::GoalStatus::Kind::Running);
    EXPECT_EQ(goal->request.minutes, 10u);
    EXPECT_EQ(goal->request.final_check, "make lint");

    goal->status = {agent::GoalStatus::Kind::Met, std::nullopt};
    const Result<void> again = session_goal_resume(*goal, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "the goal is met already");
}

TEST(SessionGoal, TheStatusObjectOfAGoalHoldsItsTextAndSnapshot)
{
    EXPECT_EQ(session_goal_status_json(nullptr), R"({"state":"none"})");
    Result<agent::GoalState> goal = session_goal_new("tests pass", {}, state::Settings{});
    ASSERT_TRUE(goal);
    const std::string status = session_goal_status_json(&*goal);
    EXPECT_NE(status.find(R"("text":"tests pass","snapshot":{"status":"running","turns":0,"of":0,)"), std::string::npos)
        << status;
}

// The terminal UI's goal turn: the first turn carries the goal's text with the person's words and
// the opening instructions in its plan; a met report settles the goal met, a failed turn leaves it
// running with the turn's time counted.
TEST(SessionGoal, TheUisGoalTurnStartsWithTheOpeningAndSettlesItsReport)
{
    GoalChanges changes;
    changes.check = "test -f ok";
    changes.turns = 3;
    Result<agent::GoalState> goal = session_goal_new("file ok exists", changes, state::Settings{});
    ASSERT_TRUE(goal);
    const GoalTurnStart first = session_goal_turn_start(*goal, "  go  ", true);
    EXPECT_EQ(first.message, "file ok exists\n\ngo");
    EXPECT_TRUE(goal->started);
    EXPECT_EQ(first.context.objective, "file ok exists");
    EXPECT_EQ(first.context.check_command, "test -f ok");
    EXPECT_EQ(first.context.turn, 1u);
    ASSERT_TRUE(first.context.plan);
    ASSERT_TRUE(first.context.plan->harness_note);
    EXPECT_TRUE(first.context.plan->harness_note->starts_with("[quarnel goal, turn 1 of 3]\n")) << *first.context.plan->harness_note;

    const agent::GoalTurnOutcome failed = session_goal_turn_settle(*goal, nullptr, false, 250);
    EXPECT_NE(failed.kind, agent::GoalTurnOutcome::Kind::Met);
    EXPECT_EQ(goal->ran_ms, 250u);

    // A later turn's message is the next-turn prompt, not the goal's text again.
    const GoalTurnStart next = session_goal_turn_start(*goal, "ignored", true);
    EXPECT_FALSE(next.context.plan->harness_note && next.context.plan->harness_note->starts_with("[quarnel goal, turn 1"));
    EXPECT_EQ(next.message.find("ignored"), std::string::npos) << next.message;

    agent::GoalTurnReport met;
    met.verdict = agent::JudgeVerdict::Met;
    met.turn = goal->turns_done + 1;
    met.reason = "it holds";
    met.check_run = agent::CommandRun{"", 0, 0, 5, 0, false, false};
    met.marker.kind = agent::GoalMarker::Kind::Done;
    const agent::GoalTurnOutcome settled = session_goal_turn_settle(*goal, &met, false, 0);
    EXPECT_EQ(settled.kind, agent::GoalTurnOutcome::Kind::Met);
    EXPECT_EQ(goal->status.kind, agent::GoalStatus::Kind::Met);
}

// A terminal-UI goal turn that failed is settled as a failure: two waits, then a pause with the
// failure's text; one the person stopped pauses as interrupted.
TEST(SessionGoal, AFailedTurnWaitsTwiceThenPausesWithItsText)
{
    const std::string failure = "the provider answered 401: bad key";
    Result<agent::GoalState> goal = session_goal_new("tests pass", {}, state::Settings{});
    ASSERT_TRUE(goal);
    const agent::GoalTurnOutcome first = session_goal_turn_settle(*goal, nullptr, true, 0, failure);
    EXPECT_EQ(first.kind, agent::GoalTurnOutcome::Kind::Wait);
    EXPECT_EQ(first.why.kind, agent::GoalStopReason::Kind::Error);
    EXPECT_EQ(first.delay, std::chrono::milliseconds(30000));
    EXPECT_EQ(session_goal_turn_settle(*goal, nullptr, true, 0, failure).kind, agent::GoalTurnOutcome::Kind::Wait);
    const agent::GoalTurnOutcome third = session_goal_turn_settle(*goal, nullptr, true, 0, failure);
    EXPECT_EQ(third.kind, agent::GoalTurnOutcome::Kind::Pause);
    EXPECT_EQ(goal->status.kind, agent::GoalStatus::Kind::Paused);
    ASSERT_TRUE(goal->status.reason);
    EXPECT_EQ(*goal->status.reason, (agent::GoalStopReason{agent::GoalStopReason::Kind::Error, failure}));

    Result<agent::GoalState> stopped = session_goal_new("tests pass", {}, state::Settings{});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(session_goal_turn_settle(*stopped, nullptr, true, 0).why.kind, agent::GoalStopReason::Kind::Interrupted);
}

} // namespace
} // namespace quarnel::session
