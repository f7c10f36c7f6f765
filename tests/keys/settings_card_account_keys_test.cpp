// The account lines of the settings window's card as a person uses them: "Use now" moves the
// session to the account; Host steps among the provider's choices and writes the address as a
// key-less change; "Change the API address" opens the form on the account; the history goes back
// to local at once and to Google only after a yes; cursor-agent's sign-in replaces a Cursor
// account's own only after a yes.
#include "keys/settings_card_account_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "app/models/models_state.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"
#include "keys/accounts_window_keys.h"
#include "keys/settings_card_keys.h"

namespace quarnel::keys {
namespace settings_card_account_cases {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return {KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return {KeyCode::character(c), mods}; }

app::AppState account_window(const accounts::CredentialSource& source)
{
    app::AppState state;
    state.term_rows = 30;
    state.content_width = 100;
    state.models->credential_rows.push_back(source);
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    return state;
}

accounts::CredentialSource named(std::string_view address)
{
    accounts::CredentialSource source;
    source.address = std::string(address);
    return source;
}

// The card takes the focus with its cursor on the first line of the kind (and sub).
void card_on(app::AppState& state, app::CardLineKind kind, uint8_t sub = 0)
{
    ASSERT_TRUE(settings_card_focus(state));
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == kind && lines[i].sub == sub) {
            state.accounts_window.card_cursor = i;
            return;
        }
    FAIL() << "no card line of kind " << int(kind);
}

TEST(SettingsCardAccountKeys, UseNowMovesTheSessionToTheAccountWithItsOwnModel)
{
    app::AppState state = account_window(named("deepseek/work"));
    card_on(state, app::CardLineKind::UseNow);
    const KeyOutcome out = accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(outcome_is(out, OUTCOME_SWITCH_MODEL));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"@deepseek/work"}));
}

TEST(SettingsCardAccountKeys, TheHostStepsAmongThreeChoicesWrappingAndWritesOnlyTheAddress)
{
    struct Case {
        std::optional<std::string> address;
        KeyTag step;
        std::string written;
    };
    const Case cases[] = {
        {"https://c.example/v1", KeyTag::Right, ""},          // from the third to the first
        {std::nullopt, KeyTag::Right, ""},                    // no address: the first
        {"https://nowhere.example", KeyTag::Left, ""},        // an address of no choice: the first
        {"", KeyTag::Right, "https://b.example/v1"},
        {"", KeyTag::Left, "https://c.example/v1"},
    };
    for (const Case& c : cases) {
        accounts::CredentialSource kimi = named("kimi/work");
        kimi.subscription = true;
        kimi.endpoint = c.address;
        kimi.hosts = {{"a.example", ""}, {"b.example", "https://b.example/v1"}, {"c.example", "https://c.example/v1"}};
        app::AppState state = account_window(kimi);
        card_on(state, app::CardLineKind::Host);
        const KeyOutcome out = accounts_window_keys(state, key(c.step));
        ASSERT_TRUE(outcome_is(out, OUTCOME_ACCOUNT_FORM)) << c.address.value_or("none");
        // provider, alias, no key, the address, no wire family, no thinking; a saved account's change.
        EXPECT_EQ(out.texts, (std::vector<std::string>{"kimi", "work", "", c.written, "", ""}));
        EXPECT_EQ(out.numbers, (std::vector<int64_t>{0, 1}));
    }
    // Without host choices there is nothing to step.
    accounts::CredentialSource plain = named("deepseek");
    plain.endpoint = "";
    app::AppState state = account_window(plain);
    EXPECT_EQ(account_host_step(state, true).tag, SettingsActionKind::NotHandled);
}

TEST(SettingsCardAccountKeys, ChangeTheApiAddressOpensTheFormOnTheAccountAndSavesWithoutAKey)
{
    accounts::CredentialSource deepseek = named("deepseek/work");
    const std::string old_base = "https://old.example/v1";
    deepseek.endpoint = old_base;
    app::AppState state = account_window(deepseek);
    card_on(state, app::CardLineKind::AccountEdit, 0);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(state.accounts_window.account_form);
    EXPECT_EQ(state.accounts_window.account_form->edited_account, "deepseek/work");
    EXPECT_EQ(state.accounts_window.account_form->base_url, old_base);
    EXPECT_FALSE(state.accounts_window.card_focus);
    for (size_t i = 0; i < old_base.size(); ++i)
        (void)accounts_window_keys(state, key(KeyTag::Backspace));
    for (char32_t c : std::u32string_view(U"https://proxy.example/v1"))
        (void)accounts_window_keys(state, ch(c));
    const KeyOutcome out = accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(outcome_is(out, OUTCOME_ACCOUNT_FORM));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek", "work", "", "https://proxy.example/v1", "", ""}));
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{0, 1}));

    // The AccessKey line opens the same form on the pair.
    accounts::CredentialSource alibaba = named("alibaba");
    alibaba.access_key_hint = "";
    app::AppState pair = account_window(alibaba);
    card_on(pair, app::CardLineKind::AccountEdit, 1);
    (void)accounts_window_keys(pair, key(KeyTag::Enter));
    ASSERT_TRUE(pair.accounts_window.account_form);
    EXPECT_TRUE(pair.accounts_window.account_form->access_key_mode);
    for (char32_t c : std::u32string_view(U"LTAI-id"))
        (void)accounts_window_keys(pair, ch(c));
    (void)accounts_window_keys(pair, key(KeyTag::Tab));
    for (char32_t c : std::u32string_view(U"secret-1"))
        (void)accounts_window_keys(pair, ch(c));
    const KeyOutcome kept = accounts_window_keys(pair, key(KeyTag::Enter));
    ASSERT_TRUE(outcome_is(kept, OUTCOME_ACCOUNT_RECORD));
    // The account, the ID, the secret: the host keeps the pair beside the account's key.
    EXPECT_EQ(kept.texts, (std::vector<std::string>{"alibaba", "LTAI-id", "secret-1"}));
}

TEST(SettingsCardAccountKeys, HistoryGoesBackAtOnceAndToGoogleOnlyAfterAYes)
{
    struct Case {
        uint8_t store;
        std::vector<KeyEvent> answer;
        std::optional<int64_t> written; // none: nothing asked of the host
        std::string_view notice;
    };
    const Case cases[] = {
        {1, {}, 0, ""},
        {0, {ch(U'y')}, 1, ""},
        {0, {key(KeyTag::Tab), key(KeyTag::Enter)}, 1, ""},
        {0, {ch(U'n')}, std::nullopt, "History mode unchanged"},
        {0, {key(KeyTag::Enter)}, std::nullopt, "History mode unchanged"},
        // Ctrl+X confirms a replacement, not this.
        {0, {ch(U'x', MOD_CTRL)}, std::nullopt, "History mode unchanged"},
    };
    for (const Case& c : cases) {
        accounts::CredentialSource gemini = named("gemini-interactions");
        gemini.interactions_store = c.store;
        app::AppState state = account_window(gemini);
        card_on(state, app::CardLineKind::History, c.store);
        KeyOutcome out = accounts_window_keys(state, key(KeyTag::Enter));
        if (c.store == 0) {
            ASSERT_EQ(state.accounts_window.account_question, "gemini-interactions");
            EXPECT_EQ(state.accounts_window.account_question_kind, app::ACCOUNT_QUESTION_STORE_AT_GOOGLE);
            for (const KeyEvent& k : c.answer)
                out = accounts_window_keys(state, k);
        }
        EXPECT_FALSE(state.accounts_window.account_question);
        if (c.written) {
            ASSERT_TRUE(outcome_is(out, OUTCOME_ACCOUNT_FLAG)) << int(c.store);
            EXPECT_EQ(out.texts, (std::vector<std::string>{"gemini-interactions"}));
            EXPECT_EQ(out.numbers, (std::vector<int64_t>{*c.written}));
        } else {
            EXPECT_FALSE(outcome_is(out, OUTCOME_ACCOUNT_FLAG));
            EXPECT_EQ(state.accounts_window.status_line, c.notice);
        }
    }
}

TEST(SettingsCardAccountKeys, CursorAgentsSignInReplacesTheAccountsOwnOnlyAfterAYes)
{
    for (const bool yes : {true, false}) {
        app::AppState state = account_window(named("cursor/work"));
        card_on(state, app::CardLineKind::ImportCursorAgent);
        (void)accounts_window_keys(state, key(KeyTag::Enter));
        ASSERT_EQ(state.accounts_window.account_question, "cursor/work");
        EXPECT_EQ(state.accounts_window.account_question_kind, app::ACCOUNT_QUESTION_REPLACE);
        const KeyOutcome out = accounts_window_keys(state, yes ? ch(U'x', MOD_CTRL) : key(KeyTag::Esc));
        EXPECT_FALSE(state.accounts_window.account_question);
        if (yes) {
            ASSERT_TRUE(outcome_is(out, OUTCOME_OUTSIDE_AGENT_SIGN_IN));
            EXPECT_EQ(out.texts, (std::vector<std::string>{"cursor/work"}));
        } else {
            EXPECT_EQ(state.accounts_window.status_line, "Cancelled; nothing removed");
        }
    }
}

} // namespace settings_card_account_cases
} // namespace quarnel::keys
