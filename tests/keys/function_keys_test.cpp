// The prompt's global keys through the dispatch: the rotation keys, F6, the attachment limit, the
// keys table (F1) and its layout, the command palette's rows and their choice.
#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/catalog/models_toml.h"
#include "app/frame_state.h"
#include "app/models/models_state.h"
#include "app/models/request_settings.h"
#include "app/command_menu_state.h"
#include "app/command_table.h"
#include "keys/command_menu.h"
#include "keys/function_keys.h"
#include "keys/input_dispatch.h"
#include "keys/keys_table.h"
#include "keys/palette_rows.h"
#include "keys/window_keys.h"
#include "console/width.h"
#include "state/lang/lang.h"
#include "app/errand_state.h"
#include "app/palette_state.h"
#include "app/side_panel_state.h"
#include "app/slash_state.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyTag;
using console::MOD_ALT;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

// Sends keys through the full dispatch, so these tests also cover which handler gets a key first.
// The time is left at its default, as nothing here waits or repeats. Outcomes are only returned
// and not carried out; whatever a later press builds on was written to the state by the key itself
// or by the test.
struct GlobalKeys : ::testing::Test {
    app::AppState state;
    KeyOutcome key(KeyCode code, uint8_t mods = MOD_NONE)
    {
        console::InputEvent event;
        event.kind = console::InputKind::Key;
        event.key = {code, mods};
        return input_dispatch(state, event, {});
    }
    KeyOutcome f(uint8_t n, uint8_t mods = MOD_NONE) { return key(KeyCode::function(n), mods); }
};

TEST_F(GlobalKeys, F2GoesRoundTheRotationBothWays)
{
    state.settings.rotation = {"a@openai", "b@openai", "c@openai"};
    // "z" is not in the rotation, so there is no place to step from and F2 starts at the first
    // entry.
    state.current_model = "z";
    state.current_account = "openai";
    KeyOutcome out = f(2);
    ASSERT_EQ(out.variant, OUTCOME_SWITCH_MODEL) << "the current model is none of them: the first";
    EXPECT_EQ(out.texts, std::vector<std::string>{"a@openai"});
    // Shift+F2 goes the other way round and wraps to the last entry. The test does not carry out
    // the first switch, so this press works from what the first one left in the state.
    out = f(2, MOD_SHIFT);
    ASSERT_EQ(out.variant, OUTCOME_SWITCH_MODEL) << "back from the first is the last";
    EXPECT_EQ(out.texts, std::vector<std::string>{"c@openai"});
}

TEST_F(GlobalKeys, F2WithoutARotationGoesBackOrSaysThereIsNothing)
{
    // Neither a rotation nor a previous model is set, so F2 has nowhere to go. The key is used up
    // with a hint and no switch is asked for.
    EXPECT_EQ(f(2).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.flash_text,
              "no model to go back to yet: F2 goes round the rotation \xE2\x80\x94 `/model`, Ctrl+R");
    // With a previous selection F2 works as a way back even without a rotation. The outcome joins
    // the model and its account as "m1@openai".
    state.previous_selection = app::ModelAccount{"m1", "openai"};
    const KeyOutcome out = f(2);
    ASSERT_EQ(out.variant, OUTCOME_SWITCH_MODEL);
    EXPECT_EQ(out.texts, std::vector<std::string>{"m1@openai"});
}

TEST_F(GlobalKeys, CtrlRightIsARotationKeyOnlyOnAnEmptyLine)
{
    state.settings.rotation = {"a@openai", "b@openai"};
    key(KeyCode::character(U'x'));
    key(KeyCode::character(U'y'));
    // Home puts the cursor at 0, so that the word move has somewhere to go. Without it the cursor
    // would already be at 2 and the check below would pass by itself.
    key(KeyCode::plain(KeyTag::Home));
    EXPECT_NE(key(KeyCode::plain(KeyTag::Right), MOD_CTRL).variant, OUTCOME_SWITCH_MODEL);
    EXPECT_EQ(state.input.cursor, 2u) << "a word move in the line";
    // The line still holds "xy" here, which shows that the Alt form does not look at the text.
    EXPECT_EQ(key(KeyCode::plain(KeyTag::Right), MOD_ALT).variant, OUTCOME_SWITCH_MODEL) << "Alt: always";
}

TEST_F(GlobalKeys, TheTwentyFirstAttachmentIsRefused)
{
    // Exactly at the limit of 20. The check has to come before the clipboard is read: the press is
    // refused with a line in the transcript and no attach outcome.
    state.attachments.assign(20, "a.png");
    EXPECT_EQ(key(KeyCode::character(U'v'), MOD_ALT).variant, OUTCOME_REDRAW);
    EXPECT_NE(state.transcript.back().find("there are already 20 attachments \xE2\x80\x94 no more can go on one message"), std::string::npos);
    EXPECT_EQ(state.attachments.size(), 20u);
    // Down to 19, one more may go on, and the key now asks for the clipboard. The refusal was
    // tried with Alt+V and this with Ctrl+V, so both forms of the key are covered.
    state.attachments.pop_back();
    EXPECT_EQ(key(KeyCode::character(U'v'), MOD_CTRL).variant, OUTCOME_ATTACH_CLIPBOARD);
}

TEST_F(GlobalKeys, F6OnANarrowTerminalSaysWhereTheSidebarIs)
{
    state.frame->fullscreen = true;
    // One column too few. The targets are filled in below, so the missing width and not an empty
    // panel is the reason for the refusal.
    state.term_cols = 119;
    state.content_width = 80;
    state.side_panel->targets.resize(3);
    EXPECT_EQ(f(6).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.side_panel->focus, 0);
    EXPECT_NE(state.transcript.back().find("the sidebar is not on the screen \xE2\x80\x94 F4 shows it (a full screen of 120 columns and more)"), std::string::npos);
    // Only the width changes, by one column, so 120 is shown to be the first width at which F6 may
    // take the keys.
    state.term_cols = 120;
    f(6);
    EXPECT_EQ(state.side_panel->focus, 1);
    f(6);
    EXPECT_EQ(state.side_panel->focus, 0) << "a second F6 gives the keys back";
}

TEST_F(GlobalKeys, CtrlGCarriesTheLineWithItsPastesUnfolded)
{
    // The chip in the line and the label in the paste entry are the same string, which is how the
    // chip finds its text. The outcome carries the full text because an external editor could do
    // nothing with the chip.
    state.input.text = "see [paste #1 \xC2\xB7 9 lines]";
    state.input.cursor = state.input.text.size();
    state.input.pastes.push_back({"[paste #1 \xC2\xB7 9 lines]", "the pasted text"});
    const KeyOutcome out = key(KeyCode::character(U'g'), MOD_CTRL);
    ASSERT_EQ(out.variant, OUTCOME_EXTERNAL_EDITOR);
    EXPECT_EQ(out.texts, std::vector<std::string>{"see the pasted text"});
}

// The catalogue's openai section with one model and its `tiers` flags.
std::vector<accounts::CatalogAccount> catalog_with_tiers(std::string model, uint64_t tiers)
{
    accounts::CatalogAccount section;
    section.address = "openai";
    section.models = {std::move(model)};
    // The models and their tier flags lie in parallel lists, so the one number belongs to the one
    // model. In the tests below 3 offers both priority and ultrafast, and 1 offers priority alone.
    section.tiers = {tiers};
    return {section};
}

TEST_F(GlobalKeys, CtrlFGoesRoundTheSpeedTiersTheModelTakes)
{
    state.current_model = "big-model@openai";
    state.current_account = "openai";
    state.models->catalog_accounts = catalog_with_tiers("big-model", 3);
    // Round and round: the standard tier the file keeps as "standard" steps on to fast again.
    for (const std::string_view tier : {"priority", "ultrafast", "", "priority"}) {
        const KeyOutcome out = key(KeyCode::character(U'f'), MOD_CTRL);
        // The tier goes out as the word a request uses, and the empty word stands for the standard
        // tier.
        ASSERT_EQ(out.variant, OUTCOME_SESSION_SPEED_TIER_SET) << tier;
        EXPECT_EQ(out.texts, std::vector<std::string>{std::string(tier)}) << "written to the file at once";
        // Still one entry after every press: the model's entry is rewritten and no second one is
        // added. Its key is the bare model name, without "@openai".
        ASSERT_EQ(state.settings.model_tiers.size(), 1u);
        EXPECT_EQ(state.settings.model_tiers[0].key, "big-model");
        EXPECT_EQ(app::service_tier_for_account(state, "big-model", "openai"), tier);
        // The key changes the settings and the copy of what is saved together. If only one moved,
        // the two would differ although the write has already been asked for.
        EXPECT_EQ(state.models->follow.settings_saved.model_tiers, state.settings.model_tiers) << "the file's copy too";
    }

    // A tier word no request can carry (written by hand) reads as standard, so the round steps on
    // to the first faster tier.
    state.settings.model_tiers[0].value = "warp";
    EXPECT_EQ(app::service_tier_for_account(state, "big-model", "openai"), "");
    // The unknown word was read as standard, so this press takes the same step as the very first
    // one.
    EXPECT_EQ(key(KeyCode::character(U'f'), MOD_CTRL).texts, std::vector<std::string>{"priority"});
}

// A row that does not name both fast tiers: the first press asks for the account's model list
// (once for the model), the next goes round what the row names.
TEST_F(GlobalKeys, CtrlFAsksTheCatalogOnceWhenTheRowDoesNotNameBothTiers)
{
    state.current_model = "big-model@openai";
    state.current_account = "openai";
    // The flag value 1 names only one of the two fast tiers, so the row may be out of date and is
    // worth asking about once.
    state.models->catalog_accounts = catalog_with_tiers("big-model", 1);
    const KeyOutcome ask = key(KeyCode::character(U'f'), MOD_CTRL);
    EXPECT_EQ(ask.variant, OUTCOME_REFRESH_MODEL_CATALOG);
    EXPECT_EQ(ask.texts, std::vector<std::string>{"openai"});
    EXPECT_EQ(state.flash_text, "asking the catalog for this model's fast modes\u2026");
    EXPECT_TRUE(state.models->fast_mode_pending);
    // The press that asks must not pick a tier as well, so no setting has been written yet.
    EXPECT_TRUE(state.settings.model_tiers.empty());
    // No answer from the catalog is supplied in between. The second press does not ask again but
    // works with the row as it stands: priority, then back to standard.
    const KeyOutcome set = key(KeyCode::character(U'f'), MOD_CTRL);
    ASSERT_EQ(set.variant, OUTCOME_SESSION_SPEED_TIER_SET);
    EXPECT_EQ(set.texts, std::vector<std::string>{"priority"});
    EXPECT_EQ(key(KeyCode::character(U'f'), MOD_CTRL).texts, std::vector<std::string>{""}) << "no ultrafast named";
}

TEST_F(GlobalKeys, CtrlFOnAModelWithNoFasterTierSaysSoAndChangesNothing)
{
    state.current_model = "claude-sonnet-4-5@anthropic";
    state.current_account = "anthropic";
    // No catalog section is set up for this account. The key is used up with a flash alone: no
    // tier is stored and no catalog request goes out.
    EXPECT_EQ(key(KeyCode::character(U'f'), MOD_CTRL).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.flash_text, "this model has no fast modes");
    EXPECT_TRUE(state.settings.model_tiers.empty());
    // The transcript is searched too, so that the flash is not accompanied by a line that calls
    // the key unavailable.
    for (const std::string& line : state.transcript)
        EXPECT_EQ(line.find("not available"), std::string::npos) << line;
}

TEST_F(GlobalKeys, F4StepsTheSidebarAndShiftF4ChoosesCompactOrFull)
{
    using state::SidebarMode;
    // The panel needs all three: the full screen, the switch turned on and enough columns. At 140
    // columns the content width of 106 leaves 34 for the panel.
    state.frame->fullscreen = true;
    state.side_panel_on = true;
    state.term_cols = 140;
    state.content_width = 106;
    // Each step starts from the mode the step before left, so the table has to be read in order.
    // The widths follow the mode: wide leaves 140 - 88 = 52 columns for the panel, off gives all
    // 140 to the content, and compact takes the same 34 as auto.
    struct Step {
        uint8_t mods;
        SidebarMode after;
        uint16_t content_width;
    };
    // Shown (auto) -> wide -> hidden -> shown; Shift: compact, then full again.
    for (const Step& step : {Step{MOD_NONE, SidebarMode::Wide, 88}, Step{MOD_NONE, SidebarMode::Off, 140},
                             Step{MOD_NONE, SidebarMode::Auto, 106}, Step{MOD_SHIFT, SidebarMode::Compact, 106},
                             Step{MOD_SHIFT, SidebarMode::Auto, 106}}) {
        const KeyOutcome out = f(4, step.mods);
        ASSERT_EQ(out.variant, OUTCOME_SIDEBAR_SET);
        // The mode travels as its enumerator's number and is already in the settings when the key
        // returns, so whoever handles the outcome has only to store it.
        EXPECT_EQ(out.numbers, std::vector<int64_t>{int64_t(step.after)});
        EXPECT_EQ(state.settings.sidebar, step.after);
        EXPECT_EQ(state.content_width, step.content_width) << int(step.after);
    }
    // At 130 columns the normal panel still fits, with 130 - 96 = 34 for it. The round therefore
    // loses only its wide step and goes from auto straight to off.
    state.term_cols = 130;
    state.content_width = 96;
    EXPECT_EQ(f(4).numbers, std::vector<int64_t>{int64_t(SidebarMode::Off)}) << "no wide panel below 138 columns";
}

TEST_F(GlobalKeys, F4WhereThePanelCannotStandShowsItInASheet)
{
    // Two separate reasons for having no panel: a terminal of 200 columns outside the full screen,
    // and a full screen of 119 columns, one too few.
    for (const bool fullscreen : {false, true}) {
        // The whole state is replaced, so nothing of the first case is carried into the second.
        state = app::AppState{};
        state.frame->fullscreen = fullscreen;
        state.side_panel_on = true;
        state.term_cols = fullscreen ? 119 : 200;
        state.term_rows = 30;
        state.current_model = "gpt-5@openai";
        // The setting must not move when its effect could not be seen: the mode stays auto and the
        // sheet opens in place of the panel.
        EXPECT_NE(f(4).variant, OUTCOME_SIDEBAR_SET);
        EXPECT_EQ(state.settings.sidebar, state::SidebarMode::Auto);
        ASSERT_TRUE(state.sheet_view.open);
        EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::Session));
        std::string text;
        bool blank_twice = false;
        // Joins the entries for the searches below, and notes two empty ones in a row. Single
        // blank lines between sections are fine; a run of them would be the panel's padding down
        // to the last of the 30 rows.
        for (size_t i = 0; i < state.sheet_view.entries.size(); ++i) {
            text += state.sheet_view.entries[i].text + "\n";
            blank_twice = blank_twice || (i > 0 && state.sheet_view.entries[i].text.empty() &&
                                          state.sheet_view.entries[i - 1].text.empty());
        }
        EXPECT_NE(text.find("gpt-5"), std::string::npos) << text;
        // The byte 0x1b starts every terminal colour sequence, so its absence shows that the sheet
        // got plain text.
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << "drawn without colours: " << text;
        EXPECT_FALSE(blank_twice) << "the padding to the foot of the screen is left out: " << text;
        f(4);
        EXPECT_FALSE(state.sheet_view.open) << "the same key closes it";
    }
}

TEST_F(GlobalKeys, F4ReachesTheSidebarWhileAQuestionHasTheKeys)
{
    state.frame->fullscreen = true;
    state.side_panel_on = true;
    state.term_cols = 140;
    // The smallest open question that holds the keys: one card with one option. F4 has to be
    // served before the question's own keys, and must neither answer nor close it.
    app::Inquiry inquiry;
    inquiry.mode = app::InquiryMode::Question;
    app::InquiryQuestion card;
    card.text = "Which one?";
    card.options.push_back({"a", ""});
    inquiry.questions.push_back(card);
    state.inquiry = inquiry;
    EXPECT_EQ(f(4).variant, OUTCOME_SIDEBAR_SET);
    EXPECT_EQ(state.settings.sidebar, state::SidebarMode::Wide);
    EXPECT_TRUE(state.inquiry) << "the question stays open";
}

TEST_F(GlobalKeys, F5OpensTheUsageSheetAndAsksForFreshFigures)
{
    state.current_account = "openai";
    // The sheet opens at once with what is known, and the outcome asks for the account's new
    // figures separately, so the window does not wait for the provider.
    EXPECT_EQ(f(5).variant, OUTCOME_USAGE_ACCOUNT);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::UsageReport));
}

TEST_F(GlobalKeys, CtrlSMakesTheSessionLevelTheModelsOwn)
{
    state.current_model = "big-model@openai";
    state.current_account = "openai";
    // The session's level and the model's own are made to differ, so the High found in the
    // settings can only have come from the session. It is stored under the bare model name.
    state.effort_level = ai::EffortLevel::High;
    state.models->model_efforts = {{"big-model", ai::EffortLevel::Medium}};
    EXPECT_EQ(key(KeyCode::character(U's'), MOD_CTRL).variant, OUTCOME_SAVE_WITH_LEVELS);
    ASSERT_EQ(state.settings.model_efforts.size(), 1u);
    EXPECT_EQ(state.settings.model_efforts[0].key, "big-model");
    EXPECT_EQ(state.settings.model_efforts[0].value, ai::EffortLevel::High);
}

TEST_F(GlobalKeys, F1OpensTheKeysSheetAndCtrlOTheTranscript)
{
    EXPECT_EQ(f(1).variant, OUTCOME_REDRAW);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, app::SHEET_VIEW_KIND_KEYS_TABLE);
    EXPECT_EQ(state.sheet_view.title, "keys");
    EXPECT_EQ(state.sheet_view.entries.at(0).text,
              "keys (F1 \xE2\x80\x94 this table; a letter finds in any window of text, q or Esc closes):");
    // A sheet takes plain letters as its own keys, so q closes it and is not typed. The next part
    // relies on the sheet being shut before Ctrl+O.
    EXPECT_EQ(key(KeyCode::character(U'q')).variant, OUTCOME_REDRAW);
    EXPECT_FALSE(state.sheet_view.open);

    key(KeyCode::character(U'o'), MOD_CTRL);
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, app::SHEET_VIEW_KIND_TRANSCRIPT);
    // An empty transcript still gives one entry, so the sheet is never blank. follow_end is set,
    // unlike a table that is read from its top.
    ASSERT_EQ(state.sheet_view.entries.size(), 1u);
    EXPECT_EQ(state.sheet_view.entries[0].text, "nothing yet: the transcript starts with the first request");
    EXPECT_TRUE(state.sheet_view.follow_end);
}

// ---- the keys table ----

std::vector<std::string> lines_of(const std::string& text)
{
    // Splits at every line break and keeps empty lines. Text without a break gives one line, and
    // text that ends with one would give an empty last line, which is why the test first checks
    // that the table does not.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

TEST(KeysTable, BothLanguagesKeepTheLayout)
{
    for (bool russian : {false, true}) {
        const std::string text = keys_table_text(russian);
        ASSERT_FALSE(text.ends_with('\n'));
        const std::vector<std::string> lines = lines_of(text);
        EXPECT_EQ(lines[0], russian ? "клавиши (F1 — эта таблица):"
                                    : "keys (F1 — this table; a letter finds in any window of text, q or Esc closes):");
        EXPECT_GT(lines.size(), 150u);
        size_t headings = 0;
        for (const std::string& line : lines) {
            // Measured in screen columns and not in bytes: each Cyrillic letter is two bytes in
            // UTF-8, so a byte count would fail the Russian table.
            EXPECT_LE(console::styled_text_width(line), KEYS_TABLE_WIDTH) << line;
            // The indent tells what a line is: exactly two blanks start a row, any other indent
            // continues one, and a line at the margin that ends with a colon is a heading.
            if (line.starts_with("  ") && !line.starts_with("   ")) {
                // A row: the key, then its text from the sixteenth column (or after two blanks).
                const size_t gap = line.find("  ", 2);
                // The search starts at 2 to step over the row's own indent. The first double blank
                // after that ends the key's name, which may itself contain single blanks.
                ASSERT_NE(gap, std::string::npos) << line;
                const size_t text_at = line.find_first_not_of(' ', gap);
                // A short key is padded until its text reaches the common column. A key too long
                // for that is followed by exactly two blanks, and its text simply starts later.
                EXPECT_TRUE(console::styled_text_width(line.substr(0, text_at)) == KEYS_TABLE_TEXT_COLUMN ||
                            line.substr(gap, text_at - gap) == "  ")
                    << line;
            } else if (line.starts_with(" ")) {
                // The indent must be exact: a full run of blanks up to the text column and then
                // something that is not a blank. Indexing by byte is right here because everything
                // before it is a one-byte blank.
                EXPECT_TRUE(line.starts_with(std::string(KEYS_TABLE_TEXT_COLUMN, ' ')) &&
                            line[KEYS_TABLE_TEXT_COLUMN] != ' ')
                    << "a wrapped row goes on under its text: " << line;
            } else if (line.ends_with(':')) {
                ++headings;
            }
        }
        EXPECT_GE(headings, 10u) << "the table's heading and the nine window sections";
    }
}

// Shift+Enter and Ctrl+Enter reach the program apart from Enter only through the kitty keyboard
// protocol; the table says which line breaks work everywhere.
TEST(KeysTable, TheLineBreakKeysSayWhereShiftEnterWorks)
{
    // Turns each run of blanks and line breaks into a single space and drops leading ones. A
    // sentence that the table wraps over several lines can then be found as one string, wherever
    // the breaks fall.
    auto flat = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            const bool blank = c == ' ' || c == '\n';
            if (blank && (out.empty() || out.back() == ' '))
                continue;
            out += blank ? ' ' : c;
        }
        return out;
    };
    EXPECT_NE(flat(keys_table_text(false))
                  .find("Alt+Enter, Ctrl+J, or \\ and Enter \u2014 a line break (Shift+Enter too, and Ctrl+Enter told "
                        "from Enter, only where the terminal speaks the kitty keyboard protocol)"),
              std::string::npos);
    EXPECT_NE(flat(keys_table_text(true)).find("только там, где терминал говорит на протоколе клавиатуры kitty"),
              std::string::npos);
}

TEST(KeysTable, TheTerminalStartsInAsk)
{
    const std::string text = keys_table_text(false);
    EXPECT_NE(text.find("(the terminal starts in ask;"), std::string::npos);
    // The second search guards against an old wording being left somewhere else in the table next
    // to the right one.
    EXPECT_EQ(text.find("starts in yolo"), std::string::npos);
    const std::string russian = keys_table_text(true);
    EXPECT_NE(russian.find("терминал начинает в ask"), std::string::npos);
}

// The /model window's rows name the keys that window serves: the roles' Ctrl keys, the
// catalog, the new sign-in and its own keys page.
TEST(KeysTable, TheModelWindowsRowsNameTheKeysItServes)
{
    const std::string text = keys_table_text(false);
    // The blanks in these strings are part of the match: two before the key and the padding after
    // it, so a row that lost its alignment is not found either.
    for (const std::string_view row :
         {"  Ctrl+K       on a model \u2014 the advisor /ask asks (Ctrl+H in the card)",
          "  Ctrl+A       on a model \u2014 the checker of the calls in auto",
          "  Ctrl+E       on a model \u2014 the suggester of the grey tail",
          "  Ctrl+G       the account's catalog from its provider",
          "  Ctrl+L       sign the account in again (not one with a key)", "  F1           the window's own keys page"})
        EXPECT_NE(text.find(row), std::string::npos) << row;
    // The line break at the end makes this match only a row that stops after "the checker", so the
    // longer row required above does not trip it.
    EXPECT_EQ(text.find("on a model \u2014 the checker\n"), std::string::npos);
    EXPECT_NE(keys_table_text(true).find("на модели \u2014 советник, которого спрашивает /ask"), std::string::npos);
}

TEST(KeysTable, TheRussianUiShowsTheRussianTable)
{
    // The language is a setting of the whole process and not of the state. It is put back as soon
    // as the sheet has been filled and before the check, so that a failure here cannot leave other
    // tests in Russian.
    state::set_ui_language(state::UiLanguage::Russian);
    app::AppState state;
    keys_sheet_open(state);
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(state.sheet_view.entries.at(0).text, "клавиши (F1 — эта таблица):");
}

// ---- the palette ----

TEST(PaletteRows, CommandsThenTheThirteenKeys)
{
    app::PaletteState palette;
    // Without commands only the fixed key rows remain, so their places can be checked by index.
    // Each holds the key event that choosing it will press.
    command_palette_fill(palette, {});
    ASSERT_EQ(palette.items.size(), 13u) << "an empty command list leaves the key rows";
    EXPECT_EQ(palette.title, "commands and keys");
    EXPECT_EQ(palette.items[0].name, "keys");
    EXPECT_EQ(palette.items[0].key, "F1");
    EXPECT_EQ(palette.items[0].press, (console::KeyEvent{KeyCode::function(1), MOD_NONE}));
    EXPECT_EQ(palette.items[4].press, (console::KeyEvent{KeyCode::plain(KeyTag::Tab), MOD_SHIFT}));
    EXPECT_EQ(palette.items[9].press, (console::KeyEvent{KeyCode::character(U'v'), MOD_ALT}));
    EXPECT_EQ(palette.items[12].name, "write model edits");

    // The three commands go in front of the 13 key rows, giving 16. /model can run at once, while
    // /ask needs a question and is therefore only typed into the line.
    const std::vector<PaletteCommand> commands = {{"model", "switch the model"}, {"ask", "ask the advisor"},
                                                  {"bad\x07name", "x"}};
    command_palette_fill(palette, commands);
    ASSERT_EQ(palette.items.size(), 16u);
    EXPECT_EQ(palette.items[0].name, "/model");
    EXPECT_EQ(palette.items[0].key, "F3");
    EXPECT_EQ(palette.items[0].action, app::PALETTE_RUN_COMMAND);
    EXPECT_EQ(palette.items[1].action, app::PALETTE_TYPE_COMMAND);
    EXPECT_EQ(palette.items[2].name.find('\x07'), std::string::npos) << "a control character is made visible";
}

// The palette lists what the slash menu lists: the built-ins in their order, then the person's
// templates and extension commands (one named like a built-in only changes that one's help).
TEST(PaletteRows, TheCommandsAreTheSlashMenusBuiltInsAndAddedOnes)
{
    app::AppState state;
    // "git" is also the name of a built-in, so it adds no row of its own. That is why three added
    // names make the list only two longer.
    command_menu_set_templates_and_extensions(*state.command_menu, std::vector<std::string>{"greet"},
                                              std::vector<std::string>{"deploy", "git"});
    const std::vector<PaletteCommand> commands = palette_commands(state);
    ASSERT_EQ(commands.size(), app::BUILTIN_COMMAND_COUNT + 2);
    for (size_t i = 0; i < app::BUILTIN_COMMAND_COUNT; ++i)
        EXPECT_EQ(commands[i].name, app::builtin_command_name(i));
    EXPECT_EQ(commands[app::BUILTIN_COMMAND_COUNT].name, "greet");
    EXPECT_EQ(commands[app::BUILTIN_COMMAND_COUNT + 1].name, "deploy");
    EXPECT_EQ(commands[app::BUILTIN_COMMAND_COUNT + 1].help, "extension command");
    // The one row of that name is the built-in's, now with the extension's help text. Its place
    // among the built-ins was checked by the loop above.
    const auto git = std::ranges::find(commands, std::string("git"), &PaletteCommand::name);
    ASSERT_NE(git, commands.end());
    EXPECT_EQ(git->help, "extension command");
    command_palette_fill(*state.palette, commands);
    EXPECT_EQ(state.palette->items.size(), app::BUILTIN_COMMAND_COUNT + 2 + 13);
    EXPECT_EQ(state.palette->items[app::BUILTIN_COMMAND_COUNT].name, "/greet");
}

TEST(PaletteRows, ChoosingARowRunsTypesOrPressesIt)
{
    app::AppState state;
    // One command puts /ask at index 0 and moves the key rows down by one, so "transcript" is
    // found at index 2.
    command_palette_fill(*state.palette, std::vector<PaletteCommand>{{"ask", "ask the advisor"}});
    EXPECT_EQ(palette_apply_choice(state, state.palette->items[0]).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.input.text, "/ask ") << "/ask waits for its question";
    // Taken as a copy, so the row does not depend on the palette's list while the choice changes
    // the state that owns it.
    const app::PaletteItem transcript = state.palette->items[2];
    ASSERT_EQ(transcript.name, "transcript");
    palette_apply_choice(state, transcript);
    EXPECT_TRUE(state.sheet_view.open) << "the row acts as Ctrl+O";
    EXPECT_EQ(state.sheet_view.kind, app::SHEET_VIEW_KIND_TRANSCRIPT);
}

TEST(PaletteRows, TypedArgumentsGoWithTheCommand)
{
    app::AppState state;
    // The name has to be known as an extension command, because that decides where the choice is
    // sent.
    state.slash->extension_commands = {"compare"};
    command_palette_fill(*state.palette, std::vector<PaletteCommand>{{"compare", "x"}});
    // A filter that starts with a slash is read as a command line: its first word finds the row
    // whatever the case, and the rest, "a b", goes along as the arguments.
    state.palette->filter = "/COMPARE a b";
    KeyOutcome out = palette_apply_choice(state, state.palette->items[0]);
    ASSERT_EQ(out.variant, OUTCOME_EXTENSION_COMMAND) << "an extension's command goes to the worker with its words";
    EXPECT_EQ(out.texts, (std::vector<std::string>{"compare", "a b"}));
    // Without the slash the filter is only a search, so its further words are not arguments and
    // the second text stays empty.
    state.palette->filter = "compare a b";
    out = palette_apply_choice(state, state.palette->items[0]);
    EXPECT_EQ(out.texts, (std::vector<std::string>{"compare", ""})) << "without the slash the words stay behind";
}

TEST(PaletteRows, ACommandChosenRunsAndTheEnterStopsThere)
{
    app::AppState state;
    command_palette_fill(*state.palette, std::vector<PaletteCommand>{{"detach", "x"}});
    // Words and attachments are both present, so the test can tell what the command itself
    // changes: it empties the attachments and leaves the line for the person to go on with.
    state.input.text = "my own words";
    state.attachments = {"/w/one.png", "/w/two.png"};
    const KeyOutcome out = palette_apply_choice(state, state.palette->items[0]);
    EXPECT_EQ(out.variant, OUTCOME_REDRAW) << "never NotHandled: the prompt would take the Enter";
    EXPECT_EQ(state.input.text, "my own words");
    EXPECT_TRUE(state.attachments.empty()) << "`/detach` alone drops every attachment";
}

} // namespace
} // namespace quarnel::keys
