// The mode commands the picker's buttons put at the start of the prompt, a click on a button, and
// the interrupt key: what Ctrl+C stops and the two presses that quit.
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/at_rest.h"
#include "keys/input_dispatch.h"
#include "keys/line_editor.h"
#include "keys/prompt_buttons.h"
#include "app/commands_picker_state.h"
#include "app/running_keys_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

// One press of a mode button: the line typed before it, the mode's number, and what is left in the
// input. The outcome and the notice are compared only for a sent line; an unsent one has to give a
// plain redraw.
struct ModeCase {
    std::string line;
    uint8_t mode;
    std::string after;
    bool sent;
    std::string setting;
    uint8_t variant = OUTCOME_REDRAW; // of a sent line
    std::string notice = {};          // the answer of a sent line, if any
};

TEST(ModeCommands, APressPutsTheModeFirstAndSendsALineWithATask)
{
    // Whether the line is sent depends on the mode and on a task being there. Mode 6 sends "fix
    // the cache" but with an empty line only puts "/design " in and waits, while mode 3 goes at
    // once without a task. "/ask why" still has a task behind its command and is sent as a goal. "
    // /goal   " has the command already but no task, so it stays as it is, blanks included.
    const std::vector<ModeCase> cases = {
        {"fix the cache", 6, "", true, "design", OUTCOME_START_TURN},
        {"", 6, "/design ", false, "design"},
        {"", 3, "", true, "boost", OUTCOME_REDRAW, "boost: nothing to strengthen yet"},
        // A goal is set from the task and announced; the UI's idle loop starts its turns.
        {"/ask why", 0, "", true, "goal", 36, "\xE2\x97\x8E goal \xC2\xB7 no ceiling"},
        {"  /goal   ", 0, "  /goal   ", false, "goal"},
    };
    for (const ModeCase& c : cases) {
        app::AppState state;
        line_editor_replace_text(state.input, c.line);
        const KeyOutcome out = mode_command_press(state, c.mode);
        if (c.sent) {
            EXPECT_EQ(out.variant, c.variant) << c.line;
            EXPECT_EQ(state.input.text, c.after) << c.line;
            if (!c.notice.empty()) {
                ASSERT_FALSE(state.transcript.empty()) << c.line;
                EXPECT_NE(state.transcript.back().find(c.notice), std::string::npos) << state.transcript.back();
            }
        } else {
            EXPECT_EQ(out.variant, OUTCOME_REDRAW) << c.line;
            EXPECT_EQ(state.input.text, c.after) << c.line;
            // The cursor ends up behind the command, so the task can be typed straight on.
            EXPECT_EQ(state.input.cursor, c.after.size());
        }
        // The press is remembered as the button's setting and closes the picker whether or not the
        // line was sent.
        EXPECT_EQ(state.settings.prompt_button, c.setting);
        EXPECT_EQ(state.prompt_area.picker_selection, app::PICKER_CLOSED);
    }
}

TEST(ModeCommands, TheModeGoesInAsUndoableSteps)
{
    // The blank goes in first and the command before it, as two edits. Undo takes them back in
    // reverse: "/interview ", then " ", then nothing.
    app::AppState waiting;
    line_editor_replace_text(waiting.input, "");
    mode_command_press(waiting, 1);
    EXPECT_EQ(waiting.input.text, "/interview ");
    console::InputEvent undo;
    undo.kind = console::InputKind::Key;
    undo.key = {KeyCode::character(U'z'), MOD_CTRL};
    // The undo goes through the full key dispatch, so this also covers the binding of Ctrl+Z.
    input_dispatch(waiting, undo, {});
    EXPECT_EQ(waiting.input.text, " ") << "first the blank, then the command before it";
    input_dispatch(waiting, undo, {});
    EXPECT_EQ(waiting.input.text, "");
}

TEST(ModeCommands, TheSettingNamesTheModeAndAnUnknownOneCountsAsInterview)
{
    state::Settings settings;
    // With nothing stored the mode is 1, the same one an unknown word falls back to, so a mistyped
    // setting still gives a usable button.
    EXPECT_EQ(mode_from_setting(settings), 1);
    settings.prompt_button = "pov";
    EXPECT_EQ(mode_from_setting(settings), 7);
    settings.prompt_button = "nonsense";
    EXPECT_EQ(mode_from_setting(settings), 1);
}

TEST(ModeCommands, AClickOnTheThirdButtonPressesEnhance)
{
    app::AppState state;
    // A selection other than the closed value means the picker is open. Nothing is drawn in this
    // test, so the place of the buttons, which the click is measured against, is filled in by
    // hand.
    state.prompt_area.picker_selection = 0;
    state.commands_picker->drawn = true;
    state.commands_picker->first_overlaid_line = 4;
    state.commands_picker->left_column = 10;
    state.commands_picker->width = 13;
    EXPECT_EQ(prompt_click(state, 6, 9).variant, OUTCOME_NOT_HANDLED) << "left of the buttons";
    const KeyOutcome out = prompt_click(state, 6, 12);
    ASSERT_EQ(out.variant, OUTCOME_START_TURN) << "/enhance needs no task: it is sent at once";
    ASSERT_TRUE(out.job.has_value());
    EXPECT_EQ(out.job->message, "Suggest what to improve");
    EXPECT_TRUE(state.input.text.empty());
}

// Sends Ctrl+C the way the console does. The state lives as long as the test, so what one press
// arms is still there for the next.
struct Interrupt : ::testing::Test {
    app::AppState state;
    KeyOutcome ctrl_c()
    {
        console::InputEvent event;
        event.kind = console::InputKind::Key;
        event.key = {KeyCode::character(U'c'), MOD_CTRL};
        return input_dispatch(state, event, {});
    }
};

// Nothing is unsaved here, so the guard has no objection: the first press only arms and the second
// quits.
TEST_F(Interrupt, TwoPressesAtRestQuitThroughTheGuard)
{
    EXPECT_EQ(ctrl_c().variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.input_keys.ctrl_c_armed);
    EXPECT_EQ(ctrl_c().variant, OUTCOME_QUIT);
}

// Unwritten settings edits (a theme tried): the hint waits until the guard has warned once, and
// the quit comes with the press after the warning.
TEST_F(Interrupt, WithUnwrittenSettingsTheGuardWarnsBeforeTheHintPromisesAQuit)
{
    state.settings_unsaved = true;
    EXPECT_EQ(ctrl_c().variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.input_keys.ctrl_c_armed);
    // Asking the guard does not use up its warning: the next press still warns instead of
    // quitting.
    EXPECT_FALSE(app::quit_guard_passes(state));
    EXPECT_EQ(ctrl_c().variant, OUTCOME_REDRAW);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("quit again \u2014 drop them"), std::string::npos) << state.transcript.back();
    // The warning has now been given once, so the same unsaved settings no longer hold the quit
    // back.
    EXPECT_TRUE(app::quit_guard_passes(state));
    EXPECT_EQ(ctrl_c().variant, OUTCOME_QUIT);
}

TEST_F(Interrupt, DuringTheUltraCycleItOnlyWipesTheLineAndNeverQuits)
{
    // The cycle's phase alone is enough to block quitting; no turn is marked as running. The first
    // press wipes the draft, the second finds an empty line and shows the hint, and the third
    // still arms nothing.
    state.cycle_state.phase = 3;
    line_editor_replace_text(state.input, "draft");
    EXPECT_EQ(ctrl_c().variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "");
    EXPECT_EQ(ctrl_c().variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.flash_text, "use /stop to stop active work, or /quit to exit");
    EXPECT_EQ(ctrl_c().variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.input_keys.ctrl_c_armed);
}

TEST_F(Interrupt, ItStopsARunningTurnAndDropsANextStepRequest)
{
    state.turn_running = 1;
    EXPECT_EQ(ctrl_c().variant, OUTCOME_STOP_TURN);
    // A press that stops a turn is not counted as the first of the two that quit, so a quick
    // second press cannot end the program by accident.
    EXPECT_FALSE(state.input_keys.ctrl_c_armed);

    // Reset by hand, since the press only returned the stop as an outcome and nothing here carries
    // it out.
    state.turn_running = 0;
    state.running_keys->next_step_pending = true;
    state.sheet_view.open = true;
    // The kind marks the open sheet as the one belonging to the request, and the interrupt closes
    // it together with the request.
    state.sheet_view.kind = app::SHEET_VIEW_KIND_NEXT_STEP;
    EXPECT_EQ(interrupt_request(state).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_EQ(state.flash_text, "Next-step request cancelled.");
    // Cancelling the request uses up the press, so quitting still takes two more.
    EXPECT_FALSE(state.input_keys.ctrl_c_armed);
}

} // namespace
} // namespace quarnel::keys
