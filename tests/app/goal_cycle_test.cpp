/*
 * Checks how goal and cycle reports settle into the app's state, and what a tick of the swarm
 * board gives back. The first tests are tables over plain functions; the others apply reports to
 * an AppCtx whose hooks are replaced by lambdas that count calls or return prepared values.
 * goal_state_apply and cycle_phase_apply both write to cycle_state, so a phase reported through
 * one can be ended by the other, and the order of the calls in a test matters.
 */
#include "app/goal_cycle.h"

#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using agent::GoalStatus;
using agent::GoalStopReason;
using Why = GoalStopReason::Kind;

GoalStatus stopped(Why why, std::string text, GoalStatus::Kind kind = GoalStatus::Kind::Stopped) {
    return GoalStatus{kind, GoalStopReason{why, std::move(text)}};
}

TEST(GoalCycle, StatusEquality) {
    // Reason 7 (error) carries its text; reason 3 (stalled) does not.
    EXPECT_FALSE(turn_status_equals(stopped(Why::Error, "a"), stopped(Why::Error, "b")));
    // Equality looks at the text only for reasons that carry one, so two stalled stops with
    // different texts are the same status.
    EXPECT_TRUE(turn_status_equals(stopped(Why::Stalled, "a"), stopped(Why::Stalled, "b")));
    EXPECT_TRUE(turn_status_equals(stopped(Why::Error, "a"), stopped(Why::Error, "a")));
    EXPECT_FALSE(turn_status_equals(stopped(Why::Asked, ""), stopped(Why::Blocked, "")));
    // The same reason under another status kind is a different status.
    EXPECT_FALSE(turn_status_equals(stopped(Why::Asked, ""), stopped(Why::Asked, "", GoalStatus::Kind::Paused)));
    EXPECT_TRUE(turn_status_equals(GoalStatus{GoalStatus::Kind::Running, {}}, GoalStatus{GoalStatus::Kind::Running, {}}));
}

TEST(GoalCycle, PhaseWords) {
    struct Case {
        std::string_view word;
        uint8_t category;
    };
    // The match is exact: "Working" with a capital gives 0, as do the empty and the unknown word.
    // Three different words share category 3.
    for (Case c : std::vector<Case>{{"asking", 1}, {"approving", 2}, {"working", 3}, {"hypothesis", 3},
                                    {"critique", 3}, {"judging", 4}, {"Working", 0}, {"", 0}, {"resting", 0}})
        EXPECT_EQ(cycle_phase_category(c.word), c.category) << c.word;
}

struct GoalFixture : ::testing::Test {
    AppCtx ctx;
    int cancels = 0;
    int offers = 0;
    GoalFixture() {
        AppHooks& hooks = app_hooks(ctx);
        hooks.cancel_pending_requests = [this](AppCtx&) { ++cancels; };
        hooks.goal_proposal_offer = [this](AppState&) { ++offers; };
    }
};

TEST_F(GoalFixture, MetGoalIsNotAdopted) {
    agent::GoalView goal;
    goal.text = "ship it";
    goal.status.kind = GoalStatus::Kind::Met;
    // A goal that is already met leaves active empty, yet the pending requests are cancelled all
    // the same.
    goal_state_apply(ctx, goal);
    EXPECT_FALSE(ctx.state->goal_state.active);
    EXPECT_EQ(cancels, 1);

    goal.status.kind = GoalStatus::Kind::Running;
    goal_state_apply(ctx, goal);
    ASSERT_TRUE(ctx.state->goal_state.active);
    EXPECT_EQ(ctx.state->cycle_state.name, "ship it");
    EXPECT_EQ(offers, 0); // no phase was reported
}

TEST_F(GoalFixture, ReportedPhaseIsSettledByTheGoal) {
    // The phase word becomes its category, 3 for "working", and the missing name leaves the
    // cycle's name empty.
    cycle_phase_apply(ctx, CycleReport{"working", std::nullopt, "d", "d2", 7, {1, 0, 1}});
    UltraCycle& cycle = ctx.state->cycle_state;
    EXPECT_TRUE(cycle.phase_reported);
    EXPECT_EQ(cycle.phase, 3);
    EXPECT_EQ(cycle.name, "");
    EXPECT_EQ(cycle.proposed_goal, "d");
    EXPECT_EQ(cycle.artifact, "d2");
    EXPECT_TRUE(cycle.deep);
    EXPECT_EQ(cycle.repair_rounds, 7u);
    EXPECT_EQ(offers, 1);

    goal_state_apply(ctx, std::nullopt); // no goal: the working phase ends
    EXPECT_FALSE(cycle.phase_reported);
    EXPECT_EQ(cycle.phase, 0);
    // Ending the reported phase brings a second offer, whereas a goal applied with no phase
    // reported brought none in the test above.
    EXPECT_EQ(offers, 2);

    // A report with a name but no phase sets the name and leaves the phase at 0.
    cycle_phase_apply(ctx, CycleReport{std::nullopt, "named", "", "", 0, {}});
    EXPECT_FALSE(ctx.state->cycle_state.phase_reported);
    EXPECT_EQ(ctx.state->cycle_state.phase, 0);
    EXPECT_EQ(ctx.state->cycle_state.name, "named");

    ctx.state->cycle_state.answer = "streaming";
    // No report at all clears the cycle, including an answer that was still coming in.
    cycle_phase_apply(ctx, std::nullopt);
    EXPECT_EQ(ctx.state->cycle_state.name, "");
    EXPECT_EQ(ctx.state->cycle_state.answer, "");
}

TEST(GoalCycle, SwarmBoardTick) {
    AppCtx ctx;
    bool shown = true;
    int announced = 0;
    std::optional<TurnJob> lead;
    AppHooks& hooks = app_hooks(ctx);
    hooks.swarm_board_shown = [&](const AppState&) { return shown; };
    // Hiding the board here lets the test put it back with shown = true before the second tick.
    hooks.swarm_board_redraw = [&](AppState&) {
        shown = false;
        return UiAction::of(UiActionKind::NoAction);
    };
    hooks.swarm_lead_step = [&](AppState&) { return lead; };
    hooks.swarm_board_announce = [&](AppState&) { ++announced; };
    // Without a lead job the tick announces the board and passes on the action of the redraw hook.
    EXPECT_TRUE(swarm_board_tick(ctx).is(UiActionKind::NoAction));
    EXPECT_EQ(announced, 1);

    shown = true;
    lead = TurnJob{"lead turn", {}, "", "", ""};
    UiAction turn = swarm_board_tick(ctx);
    EXPECT_TRUE(turn.is(UiActionKind::StartTurn));
    ASSERT_TRUE(turn.job);
    EXPECT_EQ(turn.job->message, "lead turn");
    // A lead job takes the place of the announcement, so the count stays at 1.
    EXPECT_EQ(announced, 1);

    // With no hooks set, the tick must not fail: it returns Nothing and says so in the transcript.
    AppCtx bare;
    EXPECT_TRUE(swarm_board_tick(bare).is(UiActionKind::Nothing));
    EXPECT_NE(bare.state->transcript.back().find("the swarm board is not available yet"), std::string::npos);
}

} // namespace
} // namespace quarnel::app
