// The settings window's card as a person uses it on the preference pages: the card takes the
// focus, values are typed, refused, stepped and switched, and every taken value reaches the
// session's settings through the window's action applier (and from there settings.toml).
#include "keys/settings_card_keys.h"

#include <gtest/gtest.h>

#include "app/models/settings_card.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_window.h"
#include "keys/accounts_window_keys.h"
#include "keys/preference_choices.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace settings_card_cases {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return {KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return {KeyCode::character(c), mods}; }

struct SettingsCard : ::testing::Test {
    app::AppState state;
    void SetUp() override
    {
        state.term_rows = 30;
        state.content_width = 100;
        state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask));
        app::settings_window_open(state, app::SETTINGS_SESSION);
    }
    void press(const KeyEvent& k) { (void)accounts_window_keys(state, k); }
    void type(std::u32string_view text)
    {
        for (char32_t c : text)
            press(ch(c));
    }
    // Selects the row of a preference on the open page.
    void select(uint8_t id)
    {
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == app::SettingsRowKind::Preference && rows[i].sub == id)
                app::settings_select(state, i);
        ASSERT_EQ(app::settings_selected_preference(state), id);
    }
    const app::SettingsWindow& window() const { return state.accounts_window; }
};

TEST_F(SettingsCard, ATypedValueIsTakenAndLeavesTheEditor)
{
    select(0);
    press(key(KeyTag::Right));
    ASSERT_TRUE(window().card_focus);
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[window().card_cursor].kind, app::CardLineKind::PreferenceValue);
    type(U"300");
    EXPECT_EQ(window().edit_text, "300");
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.steps, 300u);
    EXPECT_TRUE(state.settings_unsaved);
    EXPECT_EQ(window().pref_editing, app::PREFERENCE_NONE);
    // Back to the default drops the key: a default is never written.
    press(key(KeyTag::Down));
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.steps, std::nullopt);
}

// Ctrl+G away from an account says where the catalog is refreshed, from the card and the list.
TEST_F(SettingsCard, CtrlGOnARowWithoutAnAccountSaysWhereTheCatalogIsRefreshed)
{
    const std::string said = "select an account or its model row to refresh its catalog";
    const auto told = [&] {
        const bool found = !state.transcript.empty() && state.transcript.back().find(said) != std::string::npos;
        state.transcript.clear();
        return found;
    };
    select(0);
    press(key(KeyTag::Right));
    ASSERT_TRUE(window().card_focus);
    const KeyOutcome card = accounts_window_keys(state, ch(U'g', MOD_CTRL));
    EXPECT_FALSE(outcome_is(card, OUTCOME_ASK_CATALOG));
    EXPECT_TRUE(told()) << "from the card";
    press(key(KeyTag::Esc));
    ASSERT_FALSE(window().card_focus);
    const KeyOutcome list = accounts_window_keys(state, ch(U'g', MOD_CTRL));
    EXPECT_FALSE(outcome_is(list, OUTCOME_ASK_CATALOG));
    EXPECT_TRUE(told()) << "from the list";
}

// Ctrl+N on a preference opens the new account form from the card as it does from the list.
TEST_F(SettingsCard, CtrlNOpensTheNewAccountFormFromTheCardAsFromTheList)
{
    select(0);
    press(key(KeyTag::Right));
    ASSERT_TRUE(window().card_focus);
    press(ch(U'n', MOD_CTRL));
    ASSERT_TRUE(window().account_form.has_value()) << "from the card";
    EXPECT_FALSE(window().card_focus);
    EXPECT_FALSE(window().account_form->fields_stage);
    state.accounts_window.account_form.reset();
    press(ch(U'n', MOD_CTRL));
    EXPECT_TRUE(window().account_form.has_value()) << "from the list";
}

TEST_F(SettingsCard, ARefusalKeepsTheTypedTextAndShowsTheMessage)
{
    app::settings_open_section(state, app::SETTINGS_AGENTS);
    select(11);
    press(key(KeyTag::Right));
    type(U"off");
    press(key(KeyTag::Enter));
    EXPECT_EQ(window().pref_editing, 11);
    EXPECT_EQ(window().edit_text, "off");
    EXPECT_EQ(window().pref_error, "a number from 1 to 8");
    EXPECT_EQ(app::settings_card_lines(state).back().kind, app::CardLineKind::PreferenceMessage);
    EXPECT_EQ(state.settings.task_lanes, std::nullopt);
    // Esc leaves the editor and the message with it; nothing changed.
    press(key(KeyTag::Esc));
    EXPECT_EQ(window().pref_editing, app::PREFERENCE_NONE);
    EXPECT_EQ(app::settings_card_lines(state).size(), 4u);
    EXPECT_TRUE(window().card_focus);
    press(key(KeyTag::Esc));
    EXPECT_FALSE(window().card_focus);
    EXPECT_TRUE(window().open);
}

TEST_F(SettingsCard, ADigitOnANumericRowStartsItsEditorAndTheEditorHasALimit)
{
    select(9);
    press(ch(U'5'));
    EXPECT_TRUE(window().card_focus);
    EXPECT_EQ(window().pref_editing, 9);
    type(U"m");
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.bash_timeout, 300u);
    press(ch(U'1'));
    type(U"234567890123456789");
    EXPECT_EQ(window().edit_text.size(), 16u);
    press(ch(U'u', MOD_CTRL));
    EXPECT_EQ(window().edit_text, "");
}

TEST_F(SettingsCard, LettersOnTheListSearchAndEnterSwitchesAToggle)
{
    type(U"bell");
    std::vector<app::SettingsRow> rows = app::settings_rows(state);
    ASSERT_EQ(rows.size(), 2u);
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.bell, state::SettingToggle::On);
    press(key(KeyTag::Enter));
    // Off is the default of `bell`: switched back, the key is unset again.
    EXPECT_EQ(state.settings.bell, state::SettingToggle::Unset);
    press(key(KeyTag::Esc));
    EXPECT_EQ(window().search, "");
    EXPECT_TRUE(window().open);
}

TEST_F(SettingsCard, LeftAndRightStepThroughTheValuesAndTheListFormsNeedAList)
{
    app::settings_open_section(state, app::SETTINGS_INTEGRATIONS);
    select(app::PREFERENCE_FALLBACK);
    press(key(KeyTag::Right));
    press(key(KeyTag::Right));
    EXPECT_EQ(state.settings.fallback.kind, state::FallbackKind::Ring);
    press(key(KeyTag::Right));
    EXPECT_EQ(state.settings.fallback.kind, state::FallbackKind::Ring);
    EXPECT_EQ(window().pref_error, "a list is written in settings.toml: fallback = [\"model@account\", \u2026]");
    press(key(KeyTag::Left));
    // Off is the default: stepped back, the key is unset.
    EXPECT_EQ(state.settings.fallback.kind, state::FallbackKind::Unset);
    EXPECT_EQ(window().pref_error, "");
}

TEST_F(SettingsCard, TheTextPreferencesAreCheckedAsTheirReadersDo)
{
    app::settings_open_section(state, app::SETTINGS_AGENTS);
    select(app::PREFERENCE_RELAY_URL);
    press(key(KeyTag::Right));
    // Stepping an unset text to "set" asks for the text.
    press(key(KeyTag::Right));
    EXPECT_EQ(window().pref_editing, app::PREFERENCE_RELAY_URL);
    press(key(KeyTag::Esc));
    press(key(KeyTag::Enter));
    type(U"http://x");
    press(key(KeyTag::Enter));
    EXPECT_EQ(window().pref_error, "type tls://host:port or wss://host/path (or empty to clear)");
    press(ch(U'u', MOD_CTRL));
    type(U"tls://relay.example.com:7427");
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.peers_relay_url, "tls://relay.example.com:7427");
    // Enter opens it again with the stored text; Default clears it.
    press(key(KeyTag::Enter));
    EXPECT_EQ(window().edit_text, "tls://relay.example.com:7427");
    press(ch(U'u', MOD_CTRL));
    type(U"Default");
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.peers_relay_url, std::nullopt);

    app::settings_open_section(state, app::SETTINGS_INTEGRATIONS);
    select(app::PREFERENCE_IMAGE_MODEL);
    press(key(KeyTag::Right));
    press(key(KeyTag::Enter));
    type(U"flux 2");
    press(key(KeyTag::Enter));
    EXPECT_EQ(window().pref_error, "model id cannot contain spaces or control characters");
    // What the settings file's reader would drop after a save is refused here, with its reason.
    for (const std::u32string bad : {U"imagen\"4", U"flux,pro", U"sd=xl", U"dall[e]", U"C:\\m"}) {
        press(ch(U'u', MOD_CTRL));
        type(bad);
        press(key(KeyTag::Enter));
        EXPECT_EQ(window().pref_error, "model id cannot contain \" , = [ ] or \\");
        EXPECT_EQ(state.settings.image_model, std::nullopt);
    }
    press(ch(U'u', MOD_CTRL));
    type(U"flux-2-pro");
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.image_model, "flux-2-pro");
}

TEST_F(SettingsCard, TheSearchChainIsReadAsTheSettingsFileReadsIt)
{
    app::settings_open_section(state, app::SETTINGS_INTEGRATIONS);
    select(app::PREFERENCE_SEARCH);
    press(key(KeyTag::Right));
    press(key(KeyTag::Enter));
    type(U"[\"brave\", \"exa\"]");
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.search.kind, state::ListChoiceKind::List);
    EXPECT_EQ(state.settings.search.items, (std::vector<std::string>{"brave", "exa"}));
    press(key(KeyTag::Enter));
    press(ch(U'u', MOD_CTRL));
    type(U"[brave");
    press(key(KeyTag::Enter));
    EXPECT_EQ(window().pref_error, "type auto, off or a TOML array: [\"brave\", \"exa\"]");
}

TEST_F(SettingsCard, MovingToAnotherRowClosesTheEditor)
{
    select(0);
    press(ch(U'4'));
    ASSERT_EQ(window().pref_editing, 0);
    press(key(KeyTag::Esc));
    press(key(KeyTag::Esc));
    ASSERT_FALSE(window().card_focus);
    // On the value line Left steps the value instead of leaving the card.
    press(ch(U'4'));
    press(key(KeyTag::Esc));
    press(key(KeyTag::Left));
    EXPECT_TRUE(window().card_focus);
    EXPECT_EQ(state.settings.steps, 100u);
    press(ch(U'4'));
    select(1);
    EXPECT_EQ(window().pref_editing, app::PREFERENCE_NONE);
    EXPECT_FALSE(window().card_focus);
}

TEST_F(SettingsCard, TheSidebarRowsOfAppearanceSetTheSidebar)
{
    app::settings_open_section(state, app::SETTINGS_APPEARANCE);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    ASSERT_EQ(rows.back().kind, app::SettingsRowKind::Appearance);
    app::settings_select(state, rows.size() - 1);
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.sidebar, state::SidebarMode::Wide);
    app::settings_select(state, rows.size() - 4);
    press(key(KeyTag::Enter));
    EXPECT_EQ(state.settings.sidebar, state::SidebarMode::Auto);
}

// A value written through the window's writer reads back as the same value, for every choice
// and a few numbers: the two mappings of each preference agree.
TEST(SettingsCardKeys, AValueWrittenIntoTheSettingsReadsBackTheSame)
{
    for (uint8_t id = 0; id < app::PREFERENCE_COUNT; ++id) {
        if (id == app::PREFERENCE_IMAGE_MODEL || id >= app::PREFERENCE_RELAY_URL)
            continue;
        std::vector<uint64_t> values;
        switch (app::preference_kind(id)) {
        case app::PreferenceKind::Choice:
            for (uint64_t v = 0; v < app::preference_choices(id).size(); ++v)
                values.push_back(v);
            break;
        case app::PreferenceKind::Toggle: values = {0, 1}; break;
        case app::PreferenceKind::Level: values = {0, 5}; break;
        case app::PreferenceKind::LevelOrUsual: values = {1, 6}; break;
        default: values = {0, 7, 100}; break;
        }
        for (uint64_t v : values) {
            // The list forms need a list the window cannot type.
            if ((id == app::PREFERENCE_FALLBACK || id == app::PREFERENCE_SEARCH || id == app::PREFERENCE_IMAGE) && v == 2)
                continue;
            state::Settings settings;
            prefs_apply_choice(settings, id, 1, v);
            const std::optional<uint64_t> read = app::preference_stored_value(settings, id, false);
            // The unset state of a word stands for its default.
            if (!read)
                EXPECT_EQ(v, app::preference_default(id)) << "id " << int(id) << " value " << v;
            else
                EXPECT_EQ(*read, v) << "id " << int(id);
        }
        state::Settings cleared;
        prefs_apply_choice(cleared, id, 0, 0);
        EXPECT_EQ(app::preference_stored_value(cleared, id, false), std::nullopt) << int(id);
    }
}


} // namespace settings_card_cases
} // namespace quarnel::keys

namespace quarnel::keys {
namespace settings_account_cases {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

TEST(SettingsAccountKeys, EnterOpensTheCardWhoseLinesAskForTheBalanceAndTheCatalog)
{
    app::AppState state;
    state.term_rows = 30;
    state.content_width = 100;
    for (std::string_view name : {"openai", "deepseek"}) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        state.models->credential_rows.push_back(source);
    }
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    ASSERT_EQ(app::settings_selected_account_entry(state)->address, "deepseek");
    (void)accounts_window_keys(state, {KeyCode::plain(KeyTag::Enter), MOD_NONE});
    ASSERT_TRUE(state.accounts_window.card_focus);
    // The card opens on "Use now"; the balance is the next line.
    (void)accounts_window_keys(state, {KeyCode::plain(KeyTag::Down), MOD_NONE});
    KeyOutcome out = accounts_window_keys(state, {KeyCode::plain(KeyTag::Enter), MOD_NONE});
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek"}));
    (void)accounts_window_keys(state, {KeyCode::plain(KeyTag::Down), MOD_NONE});
    out = accounts_window_keys(state, {KeyCode::plain(KeyTag::Enter), MOD_NONE});
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_CATALOG));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek"}));

    // Back in the list, Down passes the heading to the next provider's account; Ctrl+B asks it.
    (void)accounts_window_keys(state, {KeyCode::plain(KeyTag::Esc), MOD_NONE});
    ASSERT_FALSE(state.accounts_window.card_focus);
    (void)accounts_window_keys(state, {KeyCode::plain(KeyTag::Down), MOD_NONE});
    out = accounts_window_keys(state, {KeyCode::character(U'b'), MOD_CTRL});
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"openai"}));
}


// The card's Name line: Enter opens the input on the account's own name, the keys a person types
// build it, Enter sets it (trimmed; an empty one drops it), Esc leaves the name as it was.
TEST(SettingsAccountKeys, TheNameLineSetsThePersonsOwnNameForTheAccount)
{
    app::AppState state;
    state.term_rows = 30;
    state.content_width = 100;
    accounts::CredentialSource source;
    source.address = "openai/work";
    state.models->credential_rows.push_back(source);
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    const auto press = [&](KeyEvent k) { (void)accounts_window_keys(state, k); };
    const auto type = [&](std::u32string_view text) {
        for (char32_t c : text)
            press({KeyCode::character(c), MOD_NONE});
    };
    // Into the card, down to its Name line.
    press({KeyCode::plain(KeyTag::Enter), MOD_NONE});
    ASSERT_TRUE(state.accounts_window.card_focus);
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    while (lines[state.accounts_window.card_cursor].kind != app::CardLineKind::AccountName) {
        const size_t before = state.accounts_window.card_cursor;
        press({KeyCode::plain(KeyTag::Down), MOD_NONE});
        ASSERT_GT(state.accounts_window.card_cursor, before) << "no Name line below";
    }

    struct Case {
        const char* what;
        std::u32string typed;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"a quote and a backslash are not taken", U"  My \"w\\ork  ", "My work"},
        {"past 32 characters nothing is taken", std::u32string(33, U'n'), std::string(32, 'n')},
        {"an empty name drops it", U"", std::nullopt},
    };
    for (const Case& c : cases) {
        press({KeyCode::plain(KeyTag::Enter), MOD_NONE});
        ASSERT_TRUE(state.accounts_window.account_name_input) << c.what;
        press({KeyCode::character(U'u'), MOD_CTRL});
        type(c.typed);
        press({KeyCode::plain(KeyTag::Enter), MOD_NONE});
        EXPECT_FALSE(state.accounts_window.account_name_input) << c.what;
        EXPECT_EQ(app::settings_account_description(state, "openai/work"), c.name) << c.what;
    }
    // Esc keeps the name the account had; the input opened on it.
    press({KeyCode::plain(KeyTag::Enter), MOD_NONE});
    type(U"Work");
    press({KeyCode::plain(KeyTag::Enter), MOD_NONE});
    press({KeyCode::plain(KeyTag::Enter), MOD_NONE});
    EXPECT_EQ(state.accounts_window.edit_text, "Work");
    press({KeyCode::plain(KeyTag::Backspace), MOD_NONE});
    press({KeyCode::plain(KeyTag::Esc), MOD_NONE});
    EXPECT_EQ(app::settings_account_description(state, "openai/work"), std::optional<std::string_view>("Work"));
    EXPECT_TRUE(state.settings_unsaved);
}

} // namespace settings_account_cases
} // namespace quarnel::keys
