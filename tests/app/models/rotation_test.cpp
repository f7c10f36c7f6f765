/*
 * Exercises stepping through the configured ring of models and the notice that follows.
 * app_rotation_step moves the cursor and returns the switch to ask for; app_advance_rotation,
 * called later, writes a transcript line once the presses have settled. Time is passed in as t0
 * plus an offset, so nothing sleeps. The fixture's confirm plays the worker, making the requested
 * model current and lowering the in-flight count. The idle bursts bring that count to zero before
 * they advance the clock, so the notice is judged with no switch outstanding.
 */
#include "app/models/model_switch.h"
#include "app/models/rotation.h"
#include "tests/app/models/app_fixture.h"
#include "app/models/models_state.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using std::chrono::milliseconds;

struct RotationTest : ::testing::Test {
    AppState state;
    Instant t0 = Instant(std::chrono::seconds(100));

    void SetUp() override
    {
        // The current model is entry 0, so a first step forward lands on index 1, b@anthropic.
        state.settings.rotation = {"a@openai", "b@anthropic", "c@openai"};
        state.current_model = "a";
        state.current_account = "openai";
    }
    // The worker confirms the switch the last action asked for.
    void confirm(const UiAction& action)
    {
        // at() throws when the action carries no text, so pass only an action that asks for a
        // switch.
        const std::string& ref = action.texts.at(0);
        // The split is at the last '@', so a model name may itself contain one; "b@anthropic"
        // gives b and anthropic.
        state.current_model = ref.substr(0, ref.rfind('@'));
        state.current_account = ref.substr(ref.rfind('@') + 1);
        // One confirmation answers one request; after a burst the test has to drain the others
        // itself.
        --state.switches_in_flight;
    }
};

TEST_F(RotationTest, StepsWrapBothWaysAndShowThePosition)
{
    UiAction a = app_rotation_step(state, true, t0);
    ASSERT_TRUE(a.is(UiActionKind::SwitchModel));
    EXPECT_EQ(a.texts.at(0), "b@anthropic");
    // The cursor counts from 0, the messages from 1. It keeps moving while current_model stays
    // "a", so the next step starts from the cursor and not from the model in use.
    EXPECT_EQ(state.models->rotation_cursor, 1u);
    app_rotation_step(state, true, t0);
    EXPECT_EQ(state.models->rotation_cursor, 2u);
    app_rotation_step(state, true, t0);
    EXPECT_EQ(state.models->rotation_cursor, 0u) << "forward from 3 goes to 1";
    app_rotation_step(state, false, t0);
    EXPECT_EQ(state.models->rotation_cursor, 2u) << "backward from 1 goes to 3";
    // None of the four presses was confirmed, so all four are still in flight.
    EXPECT_EQ(state.switches_in_flight, 4);
}

// A press that moves nothing says why in the footer for four seconds and keeps nothing in the
// transcript; an entry that is no model reference is told in the transcript.
TEST_F(RotationTest, EmptyAndSingleRotations)
{
    struct Case {
        const char* name;
        std::vector<std::string> rotation;
        const char* flash;
    };
    const Case cases[] = {
        {"empty", {}, "the rotation is empty: `/model`, Ctrl+R on the rows"},
        {"only the current model", {"a@openai"}, "there is one model in the rotation \u2014 and this is it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.settings.rotation = c.rotation;
        // Cleared for each case, so a flash left by the one before cannot satisfy the checks.
        state.flash_text.clear();
        state.flash_deadline.reset();
        EXPECT_TRUE(app_rotation_step(state, true, t0).is(UiActionKind::Nothing));
        EXPECT_EQ(state.flash_text, c.flash);
        EXPECT_EQ(state.flash_deadline, t0 + std::chrono::seconds(4));
        EXPECT_TRUE(state.transcript.empty());
    }
    state.settings.rotation = {"not a model@"};
    EXPECT_TRUE(app_rotation_step(state, true, t0).is(UiActionKind::Nothing));
    const auto lines = test::plain_lines(state);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("; the rotation is edited in `/model`, Ctrl+R")) << lines[0];
    // A press that returns Nothing must not raise the count, since no worker answer would lower it
    // again.
    EXPECT_EQ(state.switches_in_flight, 0);
}

TEST_F(RotationTest, TheFooterWordsAreRussianWithTheRussianUi)
{
    state::set_ui_language(state::UiLanguage::Russian);
    state.settings.rotation.clear();
    app_rotation_step(state, true, t0);
    // Copied now because the next press overwrites flash_text.
    const std::string empty = state.flash_text;
    state.settings.rotation = {"a@openai"};
    app_rotation_step(state, true, t0);
    // The language is not part of the fixture's state, so it is put back for later tests. Both
    // texts are already composed by then.
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(empty, "\u0440\u043e\u0442\u0430\u0446\u0438\u044f \u043f\u0443\u0441\u0442\u0430: `/model`, Ctrl+R "
                     "\u043d\u0430 \u0441\u0442\u0440\u043e\u043a\u0430\u0445");
    EXPECT_EQ(state.flash_text, "\u0432 \u0440\u043e\u0442\u0430\u0446\u0438\u0438 \u043e\u0434\u043d\u0430 "
                                "\u043c\u043e\u0434\u0435\u043b\u044c \u2014 \u0438 \u044d\u0442\u043e \u043e\u043d\u0430");
}

TEST_F(RotationTest, ABurstWhileIdleIsToldOnceAfterItSettles)
{
    UiAction last;
    // The cursor goes 1, 2, 0 at 0, 100 and 200 ms; the step back at 300 ms wraps it to 2, which
    // is c@openai.
    for (int i = 0; i < 3; ++i)
        last = app_rotation_step(state, true, t0 + milliseconds(100 * i));
    // The worker answers each switch in turn; the last press named "a" again... step back once.
    last = app_rotation_step(state, false, t0 + milliseconds(300));
    EXPECT_EQ(last.texts.at(0), "c@openai");
    // Four switches were asked for; this leaves one for confirm, which brings the count to zero.
    while (state.switches_in_flight > 1)
        --state.switches_in_flight;
    confirm(last);
    // 400 ms after the last press is too early; 800 ms is 500 ms after it and counts as settled.
    app_advance_rotation(state, t0 + milliseconds(700), false);
    EXPECT_TRUE(state.transcript.empty()) << "not settled yet";
    app_advance_rotation(state, t0 + milliseconds(800), false);
    const auto lines = test::plain_lines(state);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "model c @ openai · rotation 3/3");
    EXPECT_FALSE(state.models->pending_rotation);
    app_advance_rotation(state, t0 + milliseconds(900), false);
    EXPECT_EQ(state.transcript.size(), 1u);
}

TEST_F(RotationTest, PressingBackToTheStartSaysNothing)
{
    UiAction there = app_rotation_step(state, true, t0);
    UiAction back = app_rotation_step(state, false, t0 + milliseconds(100));
    EXPECT_EQ(back.texts.at(0), "a@openai");
    // Both switches count as answered, and the current model is still "a", where the burst began,
    // so there is no change to announce.
    state.switches_in_flight = 0;
    app_advance_rotation(state, t0 + milliseconds(700), false);
    EXPECT_TRUE(state.transcript.empty());
    EXPECT_FALSE(state.models->pending_rotation);
}

TEST_F(RotationTest, APressDuringATurnAnnouncesTheNextTurnOnce)
{
    state.turn_running = 1;
    // Shown rounded to thousands: 20,500 reads as 21 thousand.
    state.history_tokens = 20'500;
    UiAction a = app_rotation_step(state, true, t0);
    EXPECT_TRUE(state.transcript.empty()) << "no after-the-turn notice while a burst is pending";
    app_advance_rotation(state, t0 + milliseconds(100), false);
    EXPECT_TRUE(state.transcript.empty());
    // The burst has settled but its switch is still in flight behind the running turn, so the line
    // speaks of the next turn.
    app_advance_rotation(state, t0 + milliseconds(600), false);
    auto lines = test::plain_lines(state);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "next turn: model b @ anthropic · rotation 2/3");
    EXPECT_TRUE(lines[1].starts_with("the history is ≈ 21 thousand input tokens")) << lines[1];
    app_advance_rotation(state, t0 + milliseconds(700), false);
    EXPECT_EQ(state.transcript.size(), 2u);

    // The worker confirms the announced model: no second notice.
    state.turn_running = 0;
    confirm(a);
    app_advance_rotation(state, t0 + milliseconds(900), false);
    EXPECT_EQ(state.transcript.size(), 2u);
    EXPECT_FALSE(state.models->pending_rotation);
}

TEST_F(RotationTest, AnEntryOfTheSelectedCompositeCountsAsCurrent)
{
    state.settings.rotation = {"x@openai", "❖ Team"};
    state.accounts_panel.selected_label = "Team";
    state.current_model = "q";
    state.current_account = "deepseek";
    // q@deepseek matches no entry as a reference; the selected label "Team" matches the second
    // one, index 1, which the label shows as 2/2.
    EXPECT_EQ(rotation_find_current(state), 1u);
    EXPECT_EQ(app_model_switch_label(state), "model q @ deepseek · rotation 2/2");
}

} // namespace
} // namespace quarnel::app
