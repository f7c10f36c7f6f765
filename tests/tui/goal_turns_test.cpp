// The terminal UI's goal turns: the first turn carries the goal's opening message and goal side,
// a turn only starts while the goal runs and the UI is idle, the worker's report settles the goal
// (met ends it with its status line), a goal turn that ended unweighed pauses the goal instead
// of starting it over and over, and one a hook refused pauses it with the hook's reason.
#include "app/app_state.h"
#include "keys/commands/goal_slot.h"
#include "session/app_event.h"
#include "tui/goal_turns.h"

#include "agent/goals/goal_run_state.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quarnel::tui {
namespace {

using GoalKind = agent::GoalStatus::Kind;

struct GoalTurnsFixture {
    app::AppState state;
    GoalTurnOwner owner;
    app::Instant now = app::Instant{} + std::chrono::hours(1);
    GoalTurnsFixture()
    {
        agent::GoalRequest request;
        request.text = "file ok exists";
        request.check = "test -f ok";
        request.turns = 3;
        state.goal_state.active = agent::goal_view_from_state(agent::goal_state_new(request));
    }
    bool noticed(std::string_view text) const
    {
        for (const std::string& line : state.transcript)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Starts the due turn as the main loop does; false when none is due.
    bool start()
    {
        std::optional<app::TurnJob> job = goal_turn_due(owner, state, now);
        if (!job)
            return false;
        state.turn_running = 1;
        return true;
    }
    void report(agent::JudgeVerdict verdict)
    {
        session::AppEventWorkerUpdate update;
        update.kind = session::WorkerUpdateKind::GoalReport;
        agent::GoalTurnReport weighed;
        weighed.verdict = verdict;
        weighed.reason = verdict == agent::JudgeVerdict::Met ? "`test -f ok` exited 0" : "`test -f ok`: exit 1";
        weighed.turn = owner.goal ? owner.goal->turns_done + 1 : 1;
        update.report = weighed;
        update.flag = true;
        update.text = "turn progress";
        now += std::chrono::seconds(5);
        goal_turn_update_apply(owner, state, std::move(update), now);
    }
    void turn_ends() { state.turn_running = 0; }
};

TEST(GoalTurns, TheFirstTurnCarriesTheOpeningMessageAndTheGoalSide)
{
    GoalTurnsFixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.owner.pending);
    const auto& [message, context] = *f.owner.pending;
    EXPECT_TRUE(message.starts_with("file ok exists")) << message;
    EXPECT_EQ(context.objective, "file ok exists");
    EXPECT_EQ(context.check_command, std::optional<std::string>("test -f ok"));
    EXPECT_EQ(context.turn, 1u);
    ASSERT_TRUE(context.plan);
    EXPECT_EQ(context.plan->check, std::optional<std::string>("test -f ok"));
    EXPECT_FALSE(f.start()) << "no second turn while one runs";
}

TEST(GoalTurns, NoTurnWithoutARunningGoalOrWithAutoOff)
{
    {
        GoalTurnsFixture f;
        f.state.goal_state.active.reset();
        EXPECT_FALSE(f.start());
    }
    {
        GoalTurnsFixture f;
        f.state.goal_state.active->status = {GoalKind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Asked, {}}};
        EXPECT_FALSE(f.start());
    }
    {
        GoalTurnsFixture f;
        f.state.auto_turns.off = true;
        EXPECT_FALSE(f.start());
    }
}

TEST(GoalTurns, TurnsGoOnUntilTheReportSaysMet)
{
    GoalTurnsFixture f;
    ASSERT_TRUE(f.start());
    f.report(agent::JudgeVerdict::NotYet);
    f.turn_ends();
    EXPECT_EQ(f.state.goal_state.active->status.kind, GoalKind::Running);
    EXPECT_EQ(f.state.goal_state.active->done, 1u);
    EXPECT_TRUE(f.noticed("turn progress"));
    EXPECT_FALSE(f.state.turn_closed_work) << "the goal goes on: the turn closed nothing";

    ASSERT_TRUE(f.start()) << "the next turn follows once the UI is idle";
    EXPECT_EQ(f.owner.pending->second.turn, 2u);
    EXPECT_TRUE(f.noticed("\u25ce goal \u00b7 turn 2 of 3"));
    f.report(agent::JudgeVerdict::Met);
    f.turn_ends();
    EXPECT_EQ(f.state.goal_state.active->status.kind, GoalKind::Met);
    EXPECT_EQ(f.state.goal_state.active->done, 2u);
    // The turn's note digest, which follows the report, tells the goal's end under its text.
    EXPECT_EQ(f.state.turn_closed_work, std::optional<std::string>("file ok exists"));
    EXPECT_FALSE(f.start());
}

// The weighing after the answer is a phase of the turn with its own clock: the check command's
// or the judge's word, until the report comes.
TEST(GoalTurns, TheWeighingNamesItsPhaseUntilTheReport)
{
    for (const bool judging : {false, true}) {
        GoalTurnsFixture f;
        ASSERT_TRUE(f.start());
        f.now += std::chrono::seconds(40);
        session::AppEventWorkerUpdate update;
        update.kind = session::WorkerUpdateKind::GoalCheckStarted;
        update.flag = judging;
        goal_turn_update_apply(f.owner, f.state, std::move(update), f.now);
        EXPECT_EQ(f.state.phase_word, judging ? "judging the goal" : "checking the goal");
        EXPECT_EQ(f.state.phase_since, f.now);
        EXPECT_EQ(f.state.busy_since, f.now) << "the row's clock starts again with the phase";
        f.report(agent::JudgeVerdict::NotYet);
        EXPECT_FALSE(f.state.phase_since);
    }
}

// A goal revised while its turn ran is not decided by that turn: the turn weighed the goal as it
// was, so its verdict reads that the goal changed, and the revised goal runs on.
TEST(GoalTurns, ATurnDoesNotDecideAGoalRevisedWhileItRan)
{
    struct Case {
        const char* name;
        void (*revise)(agent::GoalView&);
    };
    const Case cases[] = {
        {"the text", [](agent::GoalView& goal) { goal.text = "file ok exists and is empty"; }},
        {"the check", [](agent::GoalView& goal) { goal.check = "test -s ok"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoalTurnsFixture f;
        ASSERT_TRUE(f.start());
        c.revise(*f.state.goal_state.active);
        f.report(agent::JudgeVerdict::Met);
        f.turn_ends();
        EXPECT_EQ(f.state.goal_state.active->status.kind, GoalKind::Running);
        EXPECT_TRUE(f.noticed("not yet \u2014 the goal or its verification changed during this turn"));
        EXPECT_FALSE(f.noticed("turn progress"));
    }
}

TEST(GoalTurns, ATurnThatEndedUnweighedPausesTheGoal)
{
    GoalTurnsFixture f;
    ASSERT_TRUE(f.start());
    f.turn_ends();
    EXPECT_FALSE(f.start()) << "the unweighed turn is settled first";
    EXPECT_NE(f.state.goal_state.active->status.kind, GoalKind::Running);
    EXPECT_FALSE(f.start()) << "and not started again";
}

// A goal turn whose input an extension's hook refused pauses the goal with the hook's words, not
// as an interruption; a hook that gave none is said to have given none.
TEST(GoalTurns, ATurnAHookRefusedPausesTheGoalWithTheHooksReason)
{
    for (const auto& [said, reason] : {std::pair<std::string, std::string>{"  no secrets here\n", "no secrets here"},
                                       std::pair<std::string, std::string>{" ", "the hook gave no reason"}}) {
        GoalTurnsFixture f;
        ASSERT_TRUE(f.start());
        session::AppEventWorkerUpdate update;
        update.kind = session::WorkerUpdateKind::HookReason;
        update.text = said;
        goal_turn_update_apply(f.owner, f.state, std::move(update), f.now);
        f.turn_ends();
        EXPECT_FALSE(f.start()) << "the refused turn is settled first";
        ASSERT_TRUE(f.state.goal_state.active);
        const agent::GoalStatus& status = f.state.goal_state.active->status;
        EXPECT_EQ(status.kind, GoalKind::Paused) << reason;
        ASSERT_TRUE(status.reason) << reason;
        EXPECT_EQ(status.reason->kind, agent::GoalStopReason::Kind::RefusedWith) << reason;
        EXPECT_EQ(status.reason->text, reason);
        EXPECT_FALSE(f.start()) << "and not started again";
    }
}

// A pause the person gave while the turn ran holds after its report; clearing the goal drops it.
TEST(GoalTurns, WhatThePersonDidDuringTheTurnHolds)
{
    {
        GoalTurnsFixture f;
        ASSERT_TRUE(f.start());
        f.state.goal_state.active->status = {GoalKind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Asked, {}}};
        f.report(agent::JudgeVerdict::NotYet);
        f.turn_ends();
        EXPECT_EQ(f.state.goal_state.active->status.kind, GoalKind::Paused);
        EXPECT_EQ(f.state.goal_state.active->done, 1u) << "the turn still counts";
        EXPECT_FALSE(f.start());
    }
    GoalTurnsFixture f;
    ASSERT_TRUE(f.start());
    f.state.goal_state.active.reset();
    f.report(agent::JudgeVerdict::Met);
    f.turn_ends();
    EXPECT_FALSE(f.state.goal_state.active.has_value());
    EXPECT_FALSE(f.start());
}

// A goal set afresh while another's turn runs starts at its own first turn: the running turn's
// weighing, or its ending unweighed, was the earlier goal's. A revision of the running goal takes
// the turn.
TEST(GoalTurns, AGoalSetDuringAnotherGoalsTurnTakesNothingFromIt)
{
    for (const bool weighed : {true, false}) {
        GoalTurnsFixture f;
        ASSERT_TRUE(f.start());
        f.state.goal_state.active->status = {GoalKind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Asked, {}}};
        keys::goal_command_set(f.state, "file other exists", false);
        ASSERT_TRUE(f.state.goal_state.active);
        ASSERT_EQ(f.state.goal_state.active->text, "file other exists");
        if (weighed)
            f.report(agent::JudgeVerdict::NotYet);
        f.turn_ends();
        if (!weighed) {
            EXPECT_FALSE(f.start()) << "the unweighed turn is settled first";
        }
        ASSERT_TRUE(f.start()) << "weighed " << weighed << ": the new goal runs";
        EXPECT_EQ(f.state.goal_state.active->status.kind, GoalKind::Running) << "weighed " << weighed;
        EXPECT_EQ(f.state.goal_state.active->done, 0u) << "weighed " << weighed;
        EXPECT_EQ(f.owner.pending->second.turn, 1u) << "weighed " << weighed;
        EXPECT_EQ(f.owner.pending->second.objective, "file other exists") << "weighed " << weighed;
    }
    GoalTurnsFixture f;
    ASSERT_TRUE(f.start());
    keys::goal_command_set(f.state, "file ok exists and is empty", false);
    f.report(agent::JudgeVerdict::NotYet);
    f.turn_ends();
    EXPECT_EQ(f.state.goal_state.active->done, 1u) << "the revised goal counts the turn";
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.owner.pending->second.turn, 2u);
}

// The person's changes to the held goal (a new check, a lower ceiling) reach the next turn.
TEST(GoalTurns, ThePersonsChangesReachTheNextTurn)
{
    GoalTurnsFixture f;
    ASSERT_TRUE(f.start());
    f.report(agent::JudgeVerdict::NotYet);
    f.turn_ends();
    f.state.goal_state.active->check = "make test";
    ASSERT_TRUE(f.start());
    EXPECT_EQ(f.owner.pending->second.check_command, std::optional<std::string>("make test"));
    EXPECT_EQ(f.owner.pending->second.turn, 2u) << "the engine's count is kept";
}

} // namespace
} // namespace quarnel::tui
