// `/note` outside the drovik terminal: the state line, the mode words (exact, lower case) that
// switch this session's mode, and every other text refused for want of the terminal; inside it,
// typed notes and saves; every answer in Russian when the UI is.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/stream_state.h"
#include "keys/commands/note_command.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"

namespace quarnel::keys {
namespace {

// Sends `/note` lines through the slash dispatcher and checks where each one ends up: a notice in
// the transcript, a changed mode in the settings, cards in `notes_outbox`, or a request to the
// model. `drovik_fullscreen` decides whether a text is refused or queued, and a current model with
// a last answer turns a bare save into a distillation. `shown` looks for a fragment in every
// transcript line, so a check depends neither on the number of notices nor on their full wording.
bool shown(const app::AppState& state, std::string_view text)
{
    return std::any_of(state.transcript.begin(), state.transcript.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(NoteCommand, TheStateLineReadsAnUnsetModeAsMilestones)
{
    app::AppState state;
    ASSERT_TRUE(slash_dispatch(state, "/note").has_value());
    // The setting itself is still Unset here; only the displayed line reads it as milestones.
    EXPECT_TRUE(shown(state, "drovik notes: mode=milestones, bridge=inactive (not fullscreen in drovik)"));
}

TEST(NoteCommand, ModeWordsSwitchTheModeAndOtherTextsNeedTheTerminal)
{
    app::AppState state;
    ASSERT_TRUE(slash_dispatch(state, "/note off").has_value());
    EXPECT_EQ(state.settings.notes, state::NotesMode::Off);
    EXPECT_TRUE(shown(state, "drovik notes mode set to `off`"));
    // Runs on the same state, so Auto has to replace the Off set above. The spelling `/notes`
    // reaches the same command.
    ASSERT_TRUE(slash_dispatch(state, "/notes auto").has_value());
    EXPECT_EQ(state.settings.notes, state::NotesMode::Auto);
    // Near misses of the mode words: other switches, a mode in upper case, a save and plain text.
    // None may slip through as a mode.
    for (const char* line : {"/note on", "/note AUTO", "/note false", "/note save", "/note fixed the parser"}) {
        app::AppState fresh;
        ASSERT_TRUE(slash_dispatch(fresh, line).has_value()) << line;
        EXPECT_TRUE(shown(fresh, NOTE_NOT_IN_DROVIK)) << line;
        // Unset rather than merely unchanged in wording: a refused text must not write a default
        // into the settings either.
        EXPECT_EQ(fresh.settings.notes, state::NotesMode::Unset) << line;
    }
}

// Inside the terminal: what a typed note, a save request and a blank note become.
TEST(NoteCommand, InsideDrovikNotesAndSavesBecomeCardsForTheBridge)
{
    struct Case {
        const char* line;
        const char* answer;
        const char* card_text; // the card's text after the Reset; none when nothing is queued
    };
    // Plain text gets a bold Note label on its first line, and later lines follow after a blank
    // one. Text that opens with a heading is kept as it is, and its notice drops the `#`. Only
    // `save` or `Save` as a whole word starts a save: "SaVe the login form" and "saved" are
    // ordinary notes.
    const Case cases[] = {
        {"/note fixed the parser", "queued note for drovik: fixed the parser", "> **Note:** fixed the parser"},
        {"/note # Release\nall green", "queued note for drovik: Release", "# Release\nall green"},
        {"/note first\nsecond line", "queued note for drovik: first", "> **Note:** first\n\nsecond line"},
        {"/note SaVe the login form", "queued note for drovik: SaVe the login form", nullptr},
        {"/note save", "note save: nothing to save yet \xE2\x80\x94 pass `/note save FOCUS` or finish a turn first", nullptr},
        {"/note saved", "queued note for drovik: saved", nullptr},
        {"/note Save the login form", "saved note card to drovik: the login form", "> **Outcome:** the login form"},
    };
    for (const Case& c : cases) {
        app::AppState state;
        state.drovik_fullscreen = true;
        ASSERT_TRUE(slash_dispatch(state, c.line).has_value()) << c.line;
        EXPECT_TRUE(shown(state, c.answer)) << c.line;
        // Rows without a card text are checked by their notice alone.
        if (!c.card_text)
            continue;
        // A Reset entry comes first and the card second, so the size is asserted before index 1 is
        // read.
        ASSERT_EQ(state.notes_outbox.size(), 2u) << c.line;
        EXPECT_TRUE(state.notes_outbox[0].reset);
        EXPECT_EQ(state.notes_outbox[1].card.text, c.card_text) << c.line;
        EXPECT_FALSE(state.notes_outbox[1].card.routine);
    }
}

TEST(NoteCommand, ASaveWithAModelAsksForItsDistillation)
{
    app::AppState state;
    state.drovik_fullscreen = true;
    state.current_model = "m1";
    state.current_account = "acc";
    // A bare save needs something to summarise. Without a last answer and a model the same line is
    // answered with "nothing to save yet", as in the table above.
    state.stream->last_answer = "Fixed the tab handling.\nAll tests pass.";
    ASSERT_TRUE(slash_dispatch(state, "/note save").has_value());
    EXPECT_TRUE(shown(state, "distilling note card for drovik..."));
    ASSERT_TRUE(state.note_distill_request);
    // The model and its account are joined as model@account, so both have to be set above.
    EXPECT_EQ(state.note_distill_request->model_ref, "m1@acc");
    EXPECT_NE(state.note_distill_request->brief.find("answer:\nFixed the tab handling."), std::string::npos);
    // The waiting save is remembered beside the request, since the card can be queued only when
    // the model's text is back.
    ASSERT_TRUE(state.pending_distill);
    EXPECT_TRUE(state.notes_outbox.empty()) << "the card waits for the model";
}

// With the UI in Russian every answer of `/note` is the Russian one, its variable parts kept.
TEST(NoteCommand, EveryAnswerIsRussianWhenTheUiIs)
{
    struct Case {
        const char* line;
        bool in_drovik;
        bool model;
        const char* answer;
    };
    // The same lines appear with different flags: `/note save` has nothing to save without a model
    // and starts a distillation with one. Mode names, commands and the person's text stay
    // untranslated inside the Russian sentences.
    const Case cases[] = {
        {"/note", false, false,
         "заметки drovik: режим=milestones, мост=не работает (не во весь экран в drovik) · пишите `/note <текст>`, "
         "`/note save [фокус]` или `/note milestones|auto|off`"},
        {"/note", true, false, "мост=работает"},
        {"/note auto", false, false, "режим заметок drovik: `auto`"},
        {"/note fixed it", false, false, "note: заметки drovik доступны только во весь экран внутри drovik"},
        {"/note fixed it", true, false, "заметка для drovik в очереди: fixed it"},
        {"/note save", true, false,
         "note save: сохранять пока нечего — укажите `/note save ФОКУС` или сначала закончите ход"},
        {"/note save the form", true, false, "карточка заметки отправлена в drovik: the form"},
        {"/note save", true, true, "готовлю карточку заметки для drovik..."},
    };
    // The language is one value for the whole process, so it is remembered here and put back after
    // the loop, whatever it was.
    const uint8_t before = state::UI_LANGUAGE.load();
    state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian));
    for (const Case& c : cases) {
        app::AppState state;
        state.drovik_fullscreen = c.in_drovik;
        // The model flag brings a last answer along, because a bare save needs both.
        if (c.model) {
            state.current_model = "m1";
            state.current_account = "acc";
            state.stream->last_answer = "Fixed the tab handling.";
        }
        ASSERT_TRUE(slash_dispatch(state, c.line).has_value()) << c.line;
        // The failure message quotes the last notice and guards against an empty transcript, where
        // `back()` must not be called.
        EXPECT_TRUE(shown(state, c.answer)) << c.line << ": " << (state.transcript.empty() ? "" : state.transcript.back());
    }
    state::UI_LANGUAGE.store(before);
}

} // namespace
} // namespace quarnel::keys
