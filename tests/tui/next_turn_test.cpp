// The step after a turn's end: the cycles' step runs for the ended turn, then a pending ultra
// prompt goes before a typed message and a due boost refinement, a typed message waits while an
// ultra cycle is on, and goes (before any refinement) once none is.
#include "tui/next_turn.h"
#include "session/app_event.h"

#include "app/app_effect.h"
#include "app/app_state.h"
#include "app/running_keys_state.h"
#include "app/stream_state.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarnel::tui {
namespace {

std::unique_ptr<UiContext> next_turn_test_ui()
{
    TuiStartParams params;
    params.fullscreen = false;
    return terminal_detect(params, 60, 12, [](std::string_view) { return std::nullopt; });
}

const app::TurnJob* started(const app::AppEffect& effect)
{
    const auto* start = std::get_if<app::EffectStartTurn>(&effect);
    return start ? &start->job : nullptr;
}

TEST(NextTurnStep, ACyclesPromptGoesFirstAndTypedMessagesWaitWhileACycleIsOn)
{
    std::unique_ptr<UiContext> ui = next_turn_test_ui();
    app::AppState& state = *ui->app.state;
    const app::Instant now = std::chrono::steady_clock::now();
    state.cycle_state.phase = app::ULTRA_ASKING;
    state.cycle_state.pending_prompt = app::UltraPrompt{"<ultra from=\"quarnel\">go on</ultra>", std::nullopt, false};
    state.queued_messages.push_back({"typed meanwhile", {}, std::nullopt});
    state.running_keys->boost = app::BOOST_REFINE_NEXT;

    // A switch under way or a restart that is due: nothing starts, the prompt waits.
    state.switches_in_flight = 1;
    EXPECT_FALSE(started(tui_next_turn_step(*ui, true, now)));
    state.switches_in_flight = 0;
    state.running_keys->restart_offer.restart_pending = true;
    EXPECT_FALSE(started(tui_next_turn_step(*ui, true, now)));
    state.running_keys->restart_offer.restart_pending = false;
    ASSERT_TRUE(state.cycle_state.pending_prompt);

    app::AppEffect first = tui_next_turn_step(*ui, true, now);
    ASSERT_TRUE(started(first));
    EXPECT_EQ(started(first)->preface, "<ultra from=\"quarnel\">go on</ultra>");
    EXPECT_TRUE(started(first)->message.empty());
    EXPECT_EQ(state.queued_messages.size(), 1u);
    EXPECT_EQ(state.running_keys->boost, app::BOOST_REFINE_NEXT);

    // The proposed goal waits on its card: the typed message stays in the queue.
    state.cycle_state.phase = app::ULTRA_APPROVING;
    state.cycle_state.proposed_goal = "the tests pass";
    EXPECT_FALSE(started(tui_next_turn_step(*ui, true, now)));
    EXPECT_EQ(state.queued_messages.size(), 1u);

    // No cycle: the typed message goes, and the refinement waits for an empty queue.
    state.cycle_state = app::UltraCycle{};
    app::AppEffect typed = tui_next_turn_step(*ui, true, now);
    ASSERT_TRUE(started(typed));
    EXPECT_EQ(started(typed)->message, "typed meanwhile");
    EXPECT_TRUE(state.queued_messages.empty());
    EXPECT_EQ(state.running_keys->boost, app::BOOST_REFINE_NEXT);

    app::AppEffect refinement = tui_next_turn_step(*ui, true, now);
    ASSERT_TRUE(started(refinement));
    EXPECT_NE(started(refinement)->preface.find("This is refinement 1 of 3."), std::string::npos);
    EXPECT_EQ(state.running_keys->boost, app::BOOST_DRAFTING);
}

TEST(NextTurnStep, TheEndedTurnGoesThroughTheCyclesFirstAndAFailedOneLeavesTheQueue)
{
    std::unique_ptr<UiContext> ui = next_turn_test_ui();
    app::AppState& state = *ui->app.state;
    const app::Instant now = std::chrono::steady_clock::now();
    state.cycle_state.phase = app::ULTRA_ASKING;
    state.stream->answer_has_text = true;
    state.stream->last_answer = "Looked around.";
    state.queued_messages.push_back({"typed meanwhile", {}, std::nullopt});
    state.turn_end_due = app::AppState::TurnEndDue{std::nullopt, true, false};

    // The answer lacked its line: the retry goes, the typed message waits.
    app::AppEffect retry = tui_next_turn_step(*ui, true, now);
    EXPECT_FALSE(state.turn_end_due);
    ASSERT_TRUE(started(retry));
    EXPECT_NE(started(retry)->preface.find("ended without an `ULTRA:` line"), std::string::npos);
    EXPECT_EQ(state.queued_messages.size(), 1u);

    // That turn failed: the cycle ends, and the queue is the person's.
    state.turn_end_due = app::AppState::TurnEndDue{std::string("the provider refused"), false, false};
    EXPECT_FALSE(started(tui_next_turn_step(*ui, false, now)));
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_OFF);
    EXPECT_EQ(state.queued_messages.size(), 1u);
}

} // namespace
} // namespace quarnel::tui
