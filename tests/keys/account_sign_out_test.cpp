// The settings window's sign-out of an account as a person asks for it: Ctrl+X on the account's
// row or Enter on its card's "Sign out" line asks first; Ctrl+X, y or Y (or Enter on a
// highlighted yes) hands the sign-out on, any other key cancels; a key from the environment is
// refused; the composites the account leaves are named before the question. "Sign in again"
// signs a sign-in in again and tells a key account there is nothing to do.
#include "keys/account_sign_out.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include "accounts/usage/pools.h"
#include "app/models/models_state.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"
#include "app/models/model_groups.h"
#include "keys/accounts_window_keys.h"
#include "keys/outcome_effect.h"

namespace quarnel::keys {
namespace account_sign_out_cases {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return {KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return {KeyCode::character(c), mods}; }

// The window open on Accounts with the given accounts (the first by byte order selected).
app::AppState accounts_window(std::initializer_list<std::pair<std::string_view, bool>> accounts,
                              std::string_view pools = {})
{
    app::AppState state;
    state.term_rows = 30;
    state.content_width = 100;
    for (const auto& [name, subscription] : accounts) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.subscription = subscription;
        state.models->credential_rows.push_back(source);
    }
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    state.models->composites = accounts::pools_parse(pools, false).composites;
    return state;
}

bool notice_with(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(AccountSignOut, TheQuestionIsAnsweredByTheConfirmingKeysAndCancelledByAnyOther)
{
    struct Case {
        const char* what;
        std::vector<KeyEvent> answer;
        bool signs_out;
    };
    const Case cases[] = {
        {"Ctrl+X confirms", {ch(U'x', MOD_CTRL)}, true},
        {"y confirms", {ch(U'y')}, true},
        {"Y confirms", {ch(U'Y', MOD_SHIFT)}, true},
        {"Enter answers the highlighted no", {key(KeyTag::Enter)}, false},
        {"Tab highlights yes, then Enter", {key(KeyTag::Tab), key(KeyTag::Enter)}, true},
        {"n cancels", {ch(U'n')}, false},
        {"Esc cancels", {key(KeyTag::Esc)}, false},
    };
    for (const Case& c : cases) {
        app::AppState state = accounts_window({{"openai/work", false}});
        ASSERT_EQ(app::settings_selected_account_entry(state)->address, "openai/work");
        EXPECT_TRUE(outcome_is(accounts_window_keys(state, ch(U'x', MOD_CTRL)), OUTCOME_REDRAW)) << c.what;
        ASSERT_EQ(state.accounts_window.account_sign_out, "openai/work") << c.what;
        KeyOutcome out;
        for (const KeyEvent& k : c.answer)
            out = accounts_window_keys(state, k);
        EXPECT_FALSE(state.accounts_window.account_sign_out) << c.what;
        EXPECT_TRUE(state.accounts_window.open) << c.what << ": the answer never closes the window";
        if (c.signs_out) {
            EXPECT_TRUE(outcome_is(out, OUTCOME_FORGET_ACCOUNT)) << c.what;
            EXPECT_EQ(out.texts, std::vector<std::string>{"openai/work"}) << c.what;
        } else {
            EXPECT_FALSE(outcome_is(out, OUTCOME_FORGET_ACCOUNT)) << c.what;
            EXPECT_EQ(state.accounts_window.status_line, "Cancelled; nothing removed") << c.what;
        }
    }
}

TEST(AccountSignOut, TheCardsSignOutLineAsksTheSameQuestion)
{
    app::AppState state = accounts_window({{"deepseek", false}});
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(state.accounts_window.card_focus);
    (void)accounts_window_keys(state, key(KeyTag::End));
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    while (lines[state.accounts_window.card_cursor].kind != app::CardLineKind::SignOut) {
        const size_t before = state.accounts_window.card_cursor;
        (void)accounts_window_keys(state, key(KeyTag::Down));
        ASSERT_NE(state.accounts_window.card_cursor, before);
    }
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_EQ(state.accounts_window.account_sign_out, "deepseek");
    const KeyOutcome out = accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_TRUE(outcome_is(out, OUTCOME_FORGET_ACCOUNT));
    EXPECT_EQ(out.texts, std::vector<std::string>{"deepseek"});
    EXPECT_FALSE(state.accounts_window.card_focus);
}

TEST(AccountSignOut, AKeyFromTheEnvironmentIsRefused)
{
    app::AppState state = accounts_window({{"openai/env", false}});
    const KeyOutcome out = accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_FALSE(outcome_is(out, OUTCOME_FORGET_ACCOUNT));
    EXPECT_FALSE(state.accounts_window.account_sign_out);
    EXPECT_TRUE(notice_with(state, "the key came from the environment: it can only be forgotten in the shell"));
}

// While the question waits the notice row keeps the window's latest notice; only the notice of
// the composites the account leaves takes its place.
TEST(AccountSignOut, TheQuestionLeavesTheLatestNoticeUnlessItNamesComposites)
{
    for (const bool in_composite : {false, true}) {
        app::AppState state = accounts_window(
            {{"openai/work", false}}, in_composite ? "[composite.crew]\nsources = [\"openai/work = gpt-small\"]\n" : "");
        (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
        (void)accounts_window_keys(state, ch(U'n'));
        ASSERT_EQ(state.accounts_window.status_line, "Cancelled; nothing removed");
        (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
        EXPECT_EQ(state.accounts_window.account_sign_out, "openai/work");
        EXPECT_EQ(state.accounts_window.status_line,
                  in_composite ? "it leaves the composites too: crew" : "Cancelled; nothing removed");
    }
}

TEST(AccountSignOut, TheCompositesTheAccountLeavesAreNamedFirst)
{
    app::AppState state = accounts_window({{"openai/work", false}}, "[composite.crew]\nsources = [\"openai/work = gpt-small\"]\n"
                                                                   "[composite.solo]\nsources = [\"xai = grok\"]\n");
    // A source of the provider whose list of accounts holds it.
    accounts::CompositeAccount team;
    team.name = "team";
    team.sources.push_back({"gpt", "openai", {"openai/a", "openai/work"}, std::nullopt, false});
    state.models->composites.push_back(team);
    ASSERT_EQ(state.models->composites.size(), 3u);
    EXPECT_EQ(account_composite_names(state, "openai/work"), (std::vector<std::string>{"crew", "team"}));
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_EQ(state.accounts_window.status_line, "it leaves the composites too: crew, team");
    EXPECT_EQ(state.accounts_window.account_sign_out, "openai/work");
    // A name from pools.toml is drawn as text: its control characters are made visible.
    state.models->composites[0].name = "e\x1b[2J";
    (void)accounts_window_keys(state, ch(U'n'));
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_EQ(state.accounts_window.status_line, "it leaves the composites too: e^[[2J, team");
    // An account in none asks with nothing said before.
    app::AppState alone = accounts_window({{"deepseek", false}}, "[composite.solo]\nsources = [\"xai = grok\"]\n");
    (void)accounts_window_keys(alone, ch(U'x', MOD_CTRL));
    EXPECT_EQ(alone.accounts_window.status_line, "");
    EXPECT_EQ(alone.accounts_window.account_sign_out, "deepseek");
}

TEST(AccountSignOut, SignInAgainIsForASignInOnly)
{
    app::AppState keyed = accounts_window({{"deepseek", false}});
    EXPECT_FALSE(outcome_is(accounts_window_keys(keyed, ch(U'l', MOD_CTRL)), OUTCOME_SIGN_IN));
    EXPECT_TRUE(notice_with(keyed, "the account holds a key, not a sign-in: there is nothing to sign in again"));
    app::AppState signed_in = accounts_window({{"kimi", true}});
    const KeyOutcome out = accounts_window_keys(signed_in, ch(U'l', MOD_CTRL));
    EXPECT_TRUE(outcome_is(out, OUTCOME_SIGN_IN));
    EXPECT_EQ(out.texts, std::vector<std::string>{"kimi"});
}

// A source's account row under a composite: its card has the sign-in of a sign-in and the
// sign-out unless the key is the environment's, and Ctrl+X on the row asks the same question.
TEST(AccountSignOut, ASourcesAccountRowSignsOutToo)
{
    app::AppState state = accounts_window({{"openai/env", false}, {"openai/team", true}},
                                          "[composite.crew]\nsources = [\"openai = gpt\"]\n"
                                          "accounts.\"openai\" = [\"openai/env\", \"openai/team\"]\n");
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    using K = app::CardLineKind;
    const auto card_kinds = [&] {
        std::vector<K> kinds;
        for (const app::CardLine& line : app::settings_card_lines(state))
            if (line.kind != K::Field)
                kinds.push_back(line.kind);
        return kinds;
    };
    const auto select_account = [&](std::string_view account) {
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == app::SettingsRowKind::CompositeMemberAccount) {
                app::settings_select(state, i);
                if (app::settings_selected_account_entry(state)->address == account)
                    return true;
            }
        return false;
    };
    ASSERT_TRUE(select_account("openai/env"));
    EXPECT_EQ(card_kinds(), (std::vector<K>{K::Heading, K::InComposite, K::OrderMove, K::OrderMove, K::CheckBalance,
                                            K::AccountName}));
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_FALSE(state.accounts_window.account_sign_out) << "the environment's key is refused here too";

    ASSERT_TRUE(select_account("openai/team"));
    EXPECT_EQ(card_kinds(), (std::vector<K>{K::Heading, K::InComposite, K::OrderMove, K::OrderMove, K::SignIn,
                                            K::CheckBalance, K::AccountName, K::SignOut}));
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_EQ(state.accounts_window.status_line, "it leaves the composites too: crew");
    ASSERT_EQ(state.accounts_window.account_sign_out, "openai/team");
    const KeyOutcome out = accounts_window_keys(state, ch(U'y'));
    EXPECT_TRUE(outcome_is(out, OUTCOME_FORGET_ACCOUNT));
    EXPECT_EQ(out.texts, std::vector<std::string>{"openai/team"});
}

// A model of the plain Models list: its card has its account's lines under "account" with Use
// now first; Enter on Use now switches to it, on Sign out asks; Ctrl+X stays the model's key, the
// row's own keys (Ctrl+N the council) still work from the card, and leaving the card folds the
// group. A search lists models without that card.
TEST(AccountSignOut, AModelsCardInThePlainListCarriesItsAccountsLines)
{
    app::AppState state;
    state.current_model = "deepseek-flash";
    state.current_account = "deepseek";
    state.term_rows = 30;
    state.content_width = 100;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask));
    accounts::CredentialSource source;
    source.address = "deepseek";
    state.models->credential_rows.push_back(source);
    KeyOutcome opened = accounts_window_request(state, app::SETTINGS_MODELS);
    (void)outcome_into_effect(state, {}, std::move(opened));
    ASSERT_TRUE(state.accounts_window.open);
    ASSERT_TRUE(app::settings_row_is_listed_model(state));
    using K = app::CardLineKind;
    const auto card_kinds = [&] {
        std::vector<K> kinds;
        for (const app::CardLine& line : app::settings_card_lines(state))
            if (line.kind != K::Field)
                kinds.push_back(line.kind);
        return kinds;
    };
    // The account's lines, then the model's own settings under "model".
    const std::vector<K> kinds = card_kinds();
    ASSERT_GE(kinds.size(), 8u);
    EXPECT_EQ(std::vector<K>(kinds.begin(), kinds.begin() + 8),
              (std::vector<K>{K::Heading, K::UseNow, K::CheckBalance, K::RefreshCatalog, K::SignOut, K::Heading,
                              K::ModelEffort, K::OutputLimit}));

    (void)accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    EXPECT_TRUE(outcome_is(accounts_window_keys(state, key(KeyTag::Enter)), OUTCOME_SWITCH_MODEL));
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_FALSE(state.accounts_window.account_sign_out) << "Ctrl+X on a model is not its account's sign-out";
    (void)accounts_window_keys(state, ch(U'n', MOD_CTRL));
    EXPECT_EQ(state.settings.council, (std::vector<std::string>{"deepseek-flash@deepseek"}));
    ASSERT_TRUE(state.accounts_window.card_focus);
    (void)accounts_window_keys(state, key(KeyTag::Home));
    for (int step = 0; step < 3; ++step)
        (void)accounts_window_keys(state, key(KeyTag::Down));
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_EQ(state.accounts_window.account_sign_out, "deepseek");
    (void)accounts_window_keys(state, ch(U'n'));
    EXPECT_EQ(state.accounts_window.status_line, "Cancelled; nothing removed");

    (void)accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    ASSERT_TRUE(state.models->expanded_group);
    (void)accounts_window_keys(state, key(KeyTag::Left));
    EXPECT_FALSE(state.accounts_window.card_focus);
    EXPECT_FALSE(state.models->expanded_group) << "leaving the card folds the group";

    (void)accounts_window_keys(state, ch(U'd'));
    ASSERT_EQ(state.models->filter, "d");
    EXPECT_FALSE(app::settings_row_is_listed_model(state));
    // A search's model card starts with the model itself.
    const std::vector<K> found = card_kinds();
    ASSERT_GE(found.size(), 3u);
    EXPECT_EQ(std::vector<K>(found.begin(), found.begin() + 3),
              (std::vector<K>{K::Heading, K::UseNow, K::ModelEffort}));
}

} // namespace account_sign_out_cases
} // namespace quarnel::keys
