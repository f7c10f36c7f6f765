// The open sheet's keys through the dispatch (its find bar, scrolling, closing, the keys it hands
// on to the prompt), and the outcomes that are carried out before the effect executor: a find in
// the transcript and a copy to the clipboard; the notices and the pane status of the executor.
#include <gtest/gtest.h>

#include "keys/input_dispatch.h"
#include "keys/outcome_effect.h"
#include "keys/sheet_keys.h"
#include "keys/window_keys.h"
#include "screen/sheet_window.h"
#include "state/lang/lang.h"
#include "app/errand_state.h"
#include "app/app_effect.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

struct SheetKeys : ::testing::Test {
    app::AppState state;
    SheetKeys()
    {
        std::string text;
        for (int i = 0; i < 30; ++i)
            text += (i == 7 || i == 21 ? "an Error here " : "line ") + std::to_string(i) + "\n";
        sheet_open(state.sheet_view, app::SHEET_VIEW_KIND_KEYS_TABLE, "keys", text);
        // Normally the drawing sets these sizes; no frame is drawn here. The final newline adds an
        // empty row, hence 31 rows, and with 10 visible the view can start at row 21 at the
        // latest.
        state.sheet_view.view_width = 40;
        state.sheet_view.total_rows = 31;
        state.sheet_view.body_rows = 10;
    }
    // Wraps the key in an input event and returns what the dispatch makes of it, so a key the
    // sheet hands on shows the prompt's outcome.
    KeyOutcome key(KeyCode code, uint8_t mods = MOD_NONE)
    {
        console::InputEvent event;
        event.kind = console::InputKind::Key;
        event.key = {code, mods};
        return input_dispatch(state, event, {});
    }
    KeyOutcome ch(char32_t c, uint8_t mods = MOD_NONE) { return key(KeyCode::character(c), mods); }
    const app::SheetState& sheet() const { return state.sheet_view; }
};

TEST_F(SheetKeys, ALetterStartsTheFindBarAndEnterFindsTheNextMatch)
{
    EXPECT_EQ(ch(U'e').variant, OUTCOME_REDRAW);
    EXPECT_TRUE(sheet().find_typing);
    EXPECT_EQ(sheet().find_text, "e");
    ch(U'R', MOD_SHIFT);
    ch(U'r');
    key(KeyCode::plain(KeyTag::Backspace));
    EXPECT_EQ(sheet().find_text, "eR") << "Shift types the upper-case letter; Backspace takes one back";
    EXPECT_EQ(sheet().key_line, "find: eR\xE2\x96\x8F \xC2\xB7 Enter \xE2\x80\x94 find \xC2\xB7 Esc \xE2\x80\x94 cancel");
    EXPECT_EQ(sheet().first_row, 0u) << "typing leaves the view where it is";
    key(KeyCode::plain(KeyTag::Enter));
    EXPECT_FALSE(sheet().find_typing);
    // "eR" finds "Error", so the search ignores case. The view moves to put the matching row at
    // its top.
    EXPECT_EQ(sheet().first_row, 7u);
    // The literal is split before "eR" because a hex escape takes as many hex digits as follow it,
    // and "e" would be read as part of \xAB.
    EXPECT_EQ(sheet().key_line,
              "n/N \xE2\x80\x94 next/previous \xC2\xAB" "eR\xC2\xBB \xC2\xB7 Ctrl+F \xE2\x80\x94 find \xC2\xB7 Esc \xE2\x80\x94 close");
    // With a find text set, n and N step between matches instead of starting a new find as other
    // letters do.
    ch(U'n');
    EXPECT_EQ(sheet().first_row, 21u);
    ch(U'N');
    EXPECT_EQ(sheet().first_row, 7u);
    EXPECT_TRUE(sheet().open);
}

TEST_F(SheetKeys, EscInTheFindBarEmptiesItAndASecondEscCloses)
{
    // The slash opens the find bar but is not itself part of the text to find.
    ch(U'/');
    EXPECT_TRUE(sheet().find_typing);
    EXPECT_EQ(sheet().find_text, "");
    ch(U'x');
    // The first Esc belongs to the find bar: it drops the text and leaves the sheet open. Only
    // with no bar to leave does Esc close the sheet.
    key(KeyCode::plain(KeyTag::Esc));
    EXPECT_FALSE(sheet().find_typing);
    EXPECT_EQ(sheet().find_text, "");
    EXPECT_TRUE(sheet().open);
    key(KeyCode::plain(KeyTag::Esc));
    EXPECT_FALSE(sheet().open);
}

TEST_F(SheetKeys, ScrollKeysStayWithinTheText)
{
    struct Step {
        KeyTag tag;
        uint64_t row;
    };
    // A page is the 10 visible rows. From 10 a PageDown gives 20, and the next one would give 30
    // but stops at 21, which is 31 rows less the 10 shown.
    for (const Step step : {Step{KeyTag::Down, 1}, Step{KeyTag::PageDown, 11}, Step{KeyTag::Up, 10},
                            Step{KeyTag::PageDown, 20}, Step{KeyTag::PageDown, 21}, Step{KeyTag::Home, 0}}) {
        EXPECT_EQ(key(KeyCode::plain(step.tag)).variant, OUTCOME_REDRAW);
        EXPECT_EQ(sheet().first_row, step.row);
    }
    ch(U' ');
    EXPECT_FALSE(sheet().find_typing) << "white space starts no find";
    EXPECT_TRUE(sheet().open);
}

TEST_F(SheetKeys, AKeyTheSheetHasNoUseForClosesItAndGoesOn)
{
    // Two things happen on one key: the sheet closes, then the same key is dispatched again as if
    // the sheet had not been there.
    const KeyOutcome out = ch(U'g', MOD_CTRL);
    EXPECT_FALSE(sheet().open);
    EXPECT_EQ(out.variant, OUTCOME_EXTERNAL_EDITOR) << "Ctrl+G reached the prompt after the close";
}

TEST(SheetFindStart, OneCharacterReplacesTheFindText)
{
    app::SheetState sheet;
    sheet.find_text = "older";
    sheet.first_row = 4;
    // Called directly, n is text to find and not the step to the next match, and the older text is
    // replaced, not added to.
    sheet_find_start(sheet, U'n');
    EXPECT_TRUE(sheet.find_typing);
    EXPECT_EQ(sheet.find_text, "n");
    EXPECT_EQ(sheet.first_row, 4u);
}

// ---- outcomes carried out here ----

TEST(OutcomeEffect, AFindOpensTheTranscriptSheetAtItsLastMatch)
{
    app::AppState state;
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "look for the Error");
    KeyOutcome find = outcome(OUTCOME_FIND_IN_TRANSCRIPT);
    find.texts = {"Error"};
    // The effect is None because the find has already been carried out on the state; nothing is
    // left for the executor.
    EXPECT_TRUE(effect_is(outcome_into_effect(state, {}, find), app::AppEffectKind::None));
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, app::SHEET_VIEW_KIND_TRANSCRIPT);
    EXPECT_EQ(state.sheet_view.find_text, "Error");
    // The jump to the match is only asked for at this point and not yet made.
    EXPECT_TRUE(state.sheet_view.go_to_find);
    EXPECT_FALSE(state.sheet_view.find_typing);

    // The same outcome again, now with the sheet already open: the earlier "Error" must be cleared
    // and not searched for again.
    find.texts = {""};
    outcome_into_effect(state, {}, find);
    EXPECT_TRUE(state.sheet_view.find_typing) << "no text: the find bar waits for it";
    EXPECT_EQ(state.sheet_view.find_text, "");
}

TEST(OutcomeEffect, AFindInTheFullScreenViewSearchesThereAndLeavesTheSheet)
{
    app::AppState state;
    console::FullscreenView view;
    KeyOutcome find = outcome(OUTCOME_FIND_IN_TRANSCRIPT);
    find.texts = {"Error"};
    // The third argument says where output goes: a full-screen view, if one is up, and a string
    // for terminal output. A view takes the find in place of the sheet.
    outcome_into_effect(state, {&view, nullptr}, find);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_NE(view.find_state, console::FindState::Off);
}

TEST(OutcomeEffect, ACopyQueuesTheClipboardSequenceAndSaysSo)
{
    app::AppState state;
    std::string out;
    KeyOutcome copy = outcome(OUTCOME_COPY);
    // The first text is what gets copied, the second the notice shown for it.
    copy.texts = {"hi", "copied"};
    outcome_into_effect(state, {nullptr, &out}, copy);
    // The terminal's clipboard sequence, OSC 52, carries its text in base64: "hi" becomes "aGk=".
    // The closing \x07 ends the sequence.
    EXPECT_EQ(out, "\x1b]52;c;aGk=\x07");
    EXPECT_NE(state.transcript.back().find("copied"), std::string::npos);

    // The full-screen view shows the notice as given, in English even with the Russian UI.
    console::FullscreenView view;
    state::set_ui_language(state::UiLanguage::Russian);
    outcome_into_effect(state, {&view, &out}, copy);
    // The language is shared by the whole process, so it is set back before the checks and the
    // tests that follow.
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(view.pending_output, "\x1b]52;c;aGk=\x07");
    EXPECT_EQ(view.status_text, "copied");
}

TEST(OutcomeEffect, ASwitchCarriesTheSettingsEfforts)
{
    app::AppState state;
    KeyOutcome out = outcome(OUTCOME_SWITCH_MODEL);
    out.texts = {"m@openai"};
    const app::AppEffect effect = outcome_into_effect(state, {}, out);
    ASSERT_TRUE(effect_is(effect, app::AppEffectKind::SwitchModel));
    EXPECT_EQ(std::get<app::EffectSwitchModel>(effect).model, "m@openai");
    // An outcome with nothing to carry out becomes None, not an error.
    EXPECT_TRUE(effect_is(outcome_into_effect(state, {}, outcome(OUTCOME_NOT_HANDLED)), app::AppEffectKind::None));
    EXPECT_TRUE(effect_is(outcome_into_effect(state, {}, outcome(OUTCOME_STOP_TURN)), app::AppEffectKind::StopTurn));
}

TEST(ContinueOffer, TheLimitedAccountsPromptGetsContinue)
{
    app::AppState state;
    state.current_account = "openai";
    // The offer is made only after a limit was hit, and only when the account with room again is
    // the one in use.
    state.errands->limit_reached = true;
    continue_offer_notice(state, "openai", "openai has room again");
    EXPECT_EQ(state.input.text, "continue");
    // The cursor goes to the end of the eight letters, so typing adds to the word.
    EXPECT_EQ(state.input.cursor, 8u);
    EXPECT_NE(state.transcript.back().find("openai has room again \xE2\x80\x94 \xC2\xAB" "continue\xC2\xBB is on the line: Enter sends it"),
              std::string::npos);
    EXPECT_FALSE(state.errands->limit_reached);

    // A line the user has begun must not be overwritten. The notice then leaves out the words
    // about Enter, as "continue" is not on the line, but the limit still counts as over.
    app::AppState typed;
    typed.current_account = "openai";
    typed.errands->limit_reached = true;
    typed.input.text = "x";
    typed.input.cursor = 1;
    continue_offer_notice(typed, "openai", "openai has room again");
    EXPECT_EQ(typed.input.text, "x");
    EXPECT_NE(typed.transcript.back().find("openai has room again"), std::string::npos);
    EXPECT_EQ(typed.transcript.back().find("is on the line"), std::string::npos);
    EXPECT_FALSE(typed.errands->limit_reached);

    // Room on anthropic says nothing about openai, the account that is limited, so the flag must
    // stay for its own notice later.
    app::AppState other;
    other.current_account = "openai";
    other.errands->limit_reached = true;
    continue_offer_notice(other, "anthropic", "anthropic has room");
    EXPECT_TRUE(other.errands->limit_reached) << "another account leaves the flag";
}

} // namespace
} // namespace quarnel::keys
