// The models, accounts and settings window's keys and clicks, through the window's action
// applier as the prompt's dispatcher runs them: the section list, the rows of each section, the
// search of the models, the role picker and the requests that open the window.

#include "keys/accounts_window_keys.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/frame_state.h"
#include "app/models/model_groups.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"
#include "app/signin_offer.h"
#include "keys/function_keys.h"
#include "keys/outcome_effect.h"
#include "keys/slash_dispatch.h"
#include "keys/account_form_keys.h"
#include "keys/settings_card_keys.h"
#include "screen/account_form_view.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace accounts_window_cases {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return {KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return {KeyCode::character(c), mods}; }

// A session on deepseek-flash@deepseek whose account lists a second model.
app::AppState session_state()
{
    app::AppState state;
    state.current_model = "deepseek-flash";
    state.current_account = "deepseek";
    state.term_rows = 30;
    state.content_width = 100;
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Ask));
    return state;
}

// Opens the window as a request does: the outcome, then its effect step.
void open_on(app::AppState& state, uint8_t section)
{
    KeyOutcome out = accounts_window_request(state, section);
    ASSERT_TRUE(outcome_is(out, app::OUTCOME_RUN_PENDING_REQUEST));
    (void)outcome_into_effect(state, {}, std::move(out));
    ASSERT_TRUE(state.accounts_window.open);
}

std::string selected_reference(const app::AppState& state)
{
    const std::optional<size_t> at = app::settings_selected(state);
    if (!at || state.accounts_window.section != app::SETTINGS_MODELS)
        return {};
    // A model's row or its group's (the group's serving member).
    const app::AccountsModelRow* record = app::accounts_selected_record(*state.models);
    return record ? record->reference : std::string();
}

TEST(AccountsWindowKeys, F3OpensOnTheRolesAndTheSessionsModelStandsForItsAccount)
{
    app::AppState state = session_state();
    KeyOutcome out = prompt_function_keys(state, {KeyCode::function(3), MOD_NONE});
    EXPECT_TRUE(outcome_is(out, app::OUTCOME_RUN_PENDING_REQUEST));
    EXPECT_FALSE(state.accounts_window.open) << "the effect step opens it";
    (void)outcome_into_effect(state, {}, std::move(out));
    ASSERT_TRUE(state.accounts_window.open);
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ROLES);
    EXPECT_EQ(app::settings_selected(state), 0u);

    accounts_window_keys(state, key(KeyTag::Left));
    EXPECT_TRUE(state.accounts_window.sections_focus);
    for (int i = 0; i < 3; ++i)
        accounts_window_keys(state, key(KeyTag::Up));
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_MODELS);
    EXPECT_EQ(selected_reference(state), "deepseek-flash@deepseek");
}

// Models: → unfolds the session's model into its accounts' rows, ← folds it back; Ctrl+N on a
// model's row seats it in the council, on "+ Add an account" it opens the account form.
TEST(AccountsWindowKeys, ArrowsFoldAModelsAccountsAndCtrlNGivesTheCouncilOrANewAccount)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_MODELS);
    const auto kinds = [&] {
        std::vector<app::SettingsRowKind> out;
        for (const app::SettingsRow& row : app::settings_rows(state))
            out.push_back(row.kind);
        return out;
    };
    using K = app::SettingsRowKind;
    ASSERT_EQ(kinds(), (std::vector<K>{K::ModelGroup, K::AddAccount}));
    accounts_window_keys(state, key(KeyTag::Right));
    EXPECT_EQ(kinds(), (std::vector<K>{K::ModelGroup, K::Model, K::AddAccount}));
    EXPECT_EQ(app::settings_selected(state), 1u) << "the serving member's row";
    EXPECT_EQ(selected_reference(state), "deepseek-flash@deepseek");
    accounts_window_keys(state, key(KeyTag::Left));
    EXPECT_EQ(kinds(), (std::vector<K>{K::ModelGroup, K::AddAccount}));
    EXPECT_EQ(app::settings_selected(state), 0u);
    EXPECT_FALSE(state.accounts_window.sections_focus) << "the first ← only folds";
    accounts_window_keys(state, key(KeyTag::Left));
    EXPECT_TRUE(state.accounts_window.sections_focus);
    accounts_window_keys(state, key(KeyTag::Right));

    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    EXPECT_EQ(state.settings.council, (std::vector<std::string>{"deepseek-flash@deepseek"}));
    EXPECT_FALSE(state.accounts_window.account_form);
    accounts_window_keys(state, key(KeyTag::End));
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    EXPECT_TRUE(state.accounts_window.account_form);
}

TEST(AccountsWindowKeys, TheSectionListGoesRoundThroughSaveAndOpensWhatItPasses)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_MODELS);
    accounts_window_keys(state, key(KeyTag::Left));
    accounts_window_keys(state, key(KeyTag::Up));
    EXPECT_EQ(state.accounts_window.section_cursor, app::SETTINGS_SAVE_ITEM);
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_MODELS) << "Save opens no section";
    EXPECT_TRUE(outcome_is(accounts_window_keys(state, key(KeyTag::Enter)), OUTCOME_SAVE_SETTINGS));
    accounts_window_keys(state, key(KeyTag::Down));
    EXPECT_EQ(state.accounts_window.section_cursor, 0u);
    accounts_window_keys(state, key(KeyTag::Down));
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ACCOUNTS);
    EXPECT_TRUE(state.accounts_window.sections_focus);
    accounts_window_keys(state, key(KeyTag::Right));
    EXPECT_FALSE(state.accounts_window.sections_focus);
    // Ctrl+S and Esc do the same from the rows.
    EXPECT_TRUE(outcome_is(accounts_window_keys(state, ch(U's', MOD_CTRL)), OUTCOME_SAVE_SETTINGS));
    accounts_window_keys(state, key(KeyTag::Esc));
    EXPECT_FALSE(state.accounts_window.open);
}

TEST(AccountsWindowKeys, EnterOnARowChoosesWhatItStandsFor)
{
    app::AppState state = session_state();
    struct Case {
        uint8_t section;
        size_t downs;
        std::function<void(const app::AppState&, const KeyOutcome&)> check;
    };
    const Case cases[] = {
        {app::SETTINGS_PERMISSIONS, 2,
         [](const app::AppState& s, const KeyOutcome&) {
             EXPECT_EQ(s.settings.permission, state::PermissionMode::Yolo);
             EXPECT_EQ(s.models->permission_mode->effective(), state::PermissionMode::Yolo);
         }},
        {app::SETTINGS_PERMISSIONS, 2,
         [](const app::AppState& s, const KeyOutcome& out) {
             EXPECT_TRUE(outcome_is(out, OUTCOME_REDRAW)) << "the mode in force is chosen again: nothing";
             EXPECT_EQ(s.models->permission_mode->effective(), state::PermissionMode::Yolo);
         }},
        // From "auto" past the "Dark" heading to the eleventh dark theme.
        {app::SETTINGS_APPEARANCE, 11,
         [](const app::AppState& s, const KeyOutcome&) { EXPECT_EQ(s.settings.theme, "nord"); }},
        {app::SETTINGS_MODELS, 0,
         [](const app::AppState&, const KeyOutcome& out) { EXPECT_TRUE(outcome_is(out, OUTCOME_SWITCH_MODEL)); }},
    };
    for (const Case& c : cases) {
        open_on(state, c.section);
        // Appearance opens on the theme in force, "auto" (row 0) when none is set.
        for (size_t i = 0; i < c.downs; ++i)
            accounts_window_keys(state, key(KeyTag::Down));
        const KeyOutcome out = accounts_window_keys(state, key(KeyTag::Enter));
        c.check(state, out);
        state.accounts_window.open = false;
    }
}

// The checker's first three domains are always checked and say so; the others go off and on
// again for this project, each time with the whole mask handed on to be written.
TEST(AccountsWindowKeys, EnterSwitchesACheckerDomainAndTheFirstThreeStayOn)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_PERMISSIONS);
    app::settings_select(state, 6); // boundary
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.unchecked_domains, 0u);
    EXPECT_EQ(state.accounts_window.status_line,
              "this domain is always checked: keys, the agent's own settings and your own words stay guarded");
    accounts_window_keys(state, key(KeyTag::Down)); // destruction
    struct Step {
        uint64_t mask;
    };
    for (const Step step : {Step{1u << 3}, Step{0}}) {
        const KeyOutcome out = accounts_window_keys(state, key(KeyTag::Enter));
        ASSERT_TRUE(outcome_is(out, OUTCOME_CHECKER_DOMAINS_SET));
        EXPECT_EQ(out.numbers, (std::vector<int64_t>{int64_t(step.mask)}));
        EXPECT_EQ(state.accounts_window.unchecked_domains, step.mask);
    }
}

// A signed-out account's row says "Enter signs in": Enter asks for its sign-in; on an account
// signed in, Enter opens its card.
TEST(AccountsWindowKeys, EnterOnASignedOutAccountSignsItInAgain)
{
    app::AppState state = session_state();
    for (const std::string_view name : {"kimi/me", "openai"}) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.label = "auth.json";
        source.signed_out = name == "kimi/me";
        state.models->credential_rows.push_back(source);
    }
    open_on(state, app::SETTINGS_ACCOUNTS);
    ASSERT_TRUE(app::settings_selected_account_entry(state));
    ASSERT_EQ(app::settings_selected_account_entry(state)->address, "kimi/me");
    const KeyOutcome out = accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(outcome_is(out, app::OUTCOME_SIGN_IN));
    ASSERT_FALSE(out.texts.empty());
    EXPECT_EQ(out.texts[0], "kimi/me");
    accounts_window_keys(state, key(KeyTag::Down)); // past the "openai" heading to its account
    ASSERT_EQ(app::settings_selected_account_entry(state)->address, "openai");
    EXPECT_FALSE(outcome_is(accounts_window_keys(state, key(KeyTag::Enter)), app::OUTCOME_SIGN_IN));
    EXPECT_TRUE(state.accounts_window.card_focus);
}

// "→ Sign in the signed out" queues every signed-out account, in list order; the import row and
// F8 import the other installation while one was found, and F8 is not the window's without one.
TEST(AccountsWindowKeys, TheActionRowsSignTheSignedOutInAndImportTheOtherSide)
{
    app::AppState state = session_state();
    for (const std::string_view name : {"kimi/me", "openai", "claude/b"}) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.label = "auth.json";
        source.signed_out = name != "openai";
        source.subscription = name == "claude/b";
        state.models->credential_rows.push_back(source);
    }
    state.accounts_window.import_label = "Windows";
    open_on(state, app::SETTINGS_ACCOUNTS);
    const auto select = [&](app::SettingsRowKind kind) {
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == kind)
                app::settings_select(state, i);
        ASSERT_EQ(rows[*app::settings_selected(state)].kind, kind);
    };
    select(app::SettingsRowKind::SignInSignedOut);
    const KeyOutcome queue = accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(outcome_is(queue, app::OUTCOME_SIGN_IN));
    // In the list's order: the providers' headings sort claude before kimi, the queue does not.
    EXPECT_EQ(queue.texts, (std::vector<std::string>{"kimi/me", "claude/b"}));
    EXPECT_EQ(outcome_into_effect(state, {}, KeyOutcome(queue)).index(), app::EFFECT_SIGN_IN_QUEUE);

    select(app::SettingsRowKind::Import);
    KeyOutcome import = accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(outcome_is(import, OUTCOME_IMPORT_INSTALLATION));
    EXPECT_EQ(outcome_into_effect(state, {}, std::move(import)).index(), app::EFFECT_IMPORT_INSTALLATION);
    select(app::SettingsRowKind::AddAccount);
    EXPECT_TRUE(outcome_is(accounts_window_keys(state, {KeyCode::function(8), MOD_NONE}), OUTCOME_IMPORT_INSTALLATION));
    EXPECT_EQ(accounts_window_key(state, {KeyCode::function(8), console::MOD_SHIFT}).tag, SettingsActionKind::NotHandled);

    state.accounts_window.import_label.clear();
    EXPECT_EQ(accounts_window_key(state, {KeyCode::function(8), MOD_NONE}).tag, SettingsActionKind::NotHandled);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), app::SettingsRow{app::SettingsRowKind::Import, 0}), 0);
}

// F5 asks every account's usage from any section's rows and from a focused card, not only from a
// model's row; while a name is typed in the card it stays the input's; without accounts nobody
// is asked.
TEST(AccountsWindowKeys, F5AsksEveryAccountsUsageFromAnyRowAndFromTheCard)
{
    app::AppState state = session_state();
    accounts::CredentialSource source;
    source.address = "deepseek/work";
    source.label = "auth.json";
    state.models->credential_rows.push_back(source);
    const KeyEvent f5{KeyCode::function(5), MOD_NONE};
    for (const uint8_t section : {app::SETTINGS_ACCOUNTS, app::SETTINGS_ROLES, app::SETTINGS_COMPOSITES,
                                  app::SETTINGS_PERMISSIONS, app::SETTINGS_SESSION}) {
        open_on(state, section);
        EXPECT_EQ(accounts_window_key(state, f5).tag, SettingsActionKind::AskUsage) << int(section);
        EXPECT_EQ(accounts_window_key(state, {KeyCode::function(5), console::MOD_SHIFT}).tag,
                  SettingsActionKind::NotHandled)
            << int(section);
    }
    open_on(state, app::SETTINGS_ACCOUNTS);
    ASSERT_TRUE(settings_card_focus(state));
    EXPECT_EQ(accounts_window_key(state, f5).tag, SettingsActionKind::AskUsage);
    state.accounts_window.account_name_input = true;
    EXPECT_EQ(accounts_window_key(state, f5).tag, SettingsActionKind::Handled);
    EXPECT_TRUE(state.accounts_window.account_name_input);
    state.accounts_window.account_name_input = false;

    state.models->credential_rows.clear();
    open_on(state, app::SETTINGS_ACCOUNTS);
    EXPECT_EQ(accounts_window_key(state, f5).tag, SettingsActionKind::Handled);
}

// Ctrl+↑/↓ on a ring member's row in Roles moves it one place, the selection going with it; a
// role whose holder is not in the ring refuses, and a role nobody holds is not the key's.
TEST(AccountsWindowKeys, CtrlUpAndDownOnARoleRowMoveItsModelInTheRing)
{
    app::AppState state = session_state();
    state.settings.rotation = {"a@deepseek", "b@deepseek", "c@deepseek"};
    state.settings.advisor = "z@deepseek";
    open_on(state, app::SETTINGS_ROLES);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    size_t ring_first = rows.size();
    for (size_t i = 0; i < rows.size() && ring_first == rows.size(); ++i)
        if (rows[i].kind == app::SettingsRowKind::Role && app::role_row_bit(rows[i]) == app::ROLE_ROTATION)
            ring_first = i;
    ASSERT_LT(ring_first + 3, rows.size());
    app::settings_select(state, ring_first + 1); // "↺ ring 2  b@deepseek"
    accounts_window_keys(state, key(KeyTag::Up, MOD_CTRL));
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"b@deepseek", "a@deepseek", "c@deepseek"}));
    EXPECT_EQ(app::settings_selected(state), ring_first);
    accounts_window_keys(state, key(KeyTag::Down, MOD_CTRL));
    accounts_window_keys(state, key(KeyTag::Down, MOD_CTRL));
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"a@deepseek", "c@deepseek", "b@deepseek"}));
    EXPECT_EQ(app::settings_selected(state), ring_first + 2);
    // At the ring's end nothing moves.
    accounts_window_keys(state, key(KeyTag::Down, MOD_CTRL));
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"a@deepseek", "c@deepseek", "b@deepseek"}));
    EXPECT_EQ(app::settings_selected(state), ring_first + 2);

    // The ring's add row holds nobody: not the key's.
    app::settings_select(state, ring_first + 3);
    EXPECT_EQ(accounts_window_key(state, key(KeyTag::Up, MOD_CTRL)).tag, SettingsActionKind::NotHandled);
    const std::vector<app::SettingsRow> now = app::settings_rows(state);
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] == app::SettingsRow{app::SettingsRowKind::Role, app::ROLE_ADVISOR})
            app::settings_select(state, i);
    const SettingsAction refused = accounts_window_key(state, key(KeyTag::Up, MOD_CTRL));
    EXPECT_EQ(refused.tag, SettingsActionKind::ShowMessage);
    EXPECT_EQ(refused.text, "the model is not in the rotation: put it into the ring first");
}

// The checker's row of Permissions leads to the model that holds the checker: Ctrl+Up and
// Ctrl+Down move that model in the ring or refuse for a model outside it, and the role keys give
// it their roles; held by nobody the row leads to no model: Ctrl+Up is not the row's, the role
// keys refuse and Ctrl+N opens the new account form.
TEST(AccountsWindowKeys, TheCheckersRowOfPermissionsLeadsToTheModelThatHoldsIt)
{
    app::AppState state = session_state();
    state.settings.rotation = {"a@deepseek", "b@deepseek"};
    state.settings.checker = "b@deepseek";
    open_on(state, app::SETTINGS_PERMISSIONS);
    const size_t checker = 3;
    ASSERT_EQ(app::settings_rows(state)[checker], (app::SettingsRow{app::SettingsRowKind::Role, app::ROLE_CHECKER}));
    app::settings_select(state, checker);
    accounts_window_keys(state, key(KeyTag::Up, MOD_CTRL));
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"b@deepseek", "a@deepseek"}));
    EXPECT_EQ(app::settings_selected(state), checker);
    accounts_window_keys(state, key(KeyTag::Down, MOD_CTRL));
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"a@deepseek", "b@deepseek"}));

    state.settings.checker = "c@deepseek";
    const SettingsAction refused = accounts_window_key(state, key(KeyTag::Down, MOD_CTRL));
    EXPECT_EQ(refused.tag, SettingsActionKind::ShowMessage);
    EXPECT_EQ(refused.text, "the model is not in the rotation: put it into the ring first");
    accounts_window_keys(state, ch(U'r', MOD_CTRL));
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"a@deepseek", "b@deepseek", "c@deepseek"}));
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    EXPECT_EQ(state.settings.council, (std::vector<std::string>{"c@deepseek"}));
    EXPECT_FALSE(state.accounts_window.account_form);
    // Delete with a modifier takes the checker off its model.
    accounts_window_keys(state, key(KeyTag::Delete, console::MOD_SHIFT));
    EXPECT_FALSE(state.settings.checker.value_or("").size());

    EXPECT_EQ(accounts_window_key(state, key(KeyTag::Up, MOD_CTRL)).tag, SettingsActionKind::NotHandled);
    const SettingsAction account = accounts_window_key(state, ch(U'k', MOD_CTRL));
    EXPECT_EQ(account.text, "this row is an account: walk down to one of its models");
    EXPECT_FALSE(state.settings.advisor);
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    EXPECT_TRUE(state.accounts_window.account_form);
}

// Ctrl+N on an account's row opens the new account form, whatever model the Models section had
// selected before.
TEST(AccountsWindowKeys, CtrlNInAccountsOpensTheFormAfterAModelWasSelectedInModels)
{
    app::AppState state = session_state();
    accounts::CredentialSource account;
    account.address = "deepseek";
    state.models->credential_rows.push_back(account);
    open_on(state, app::SETTINGS_MODELS);
    ASSERT_EQ(selected_reference(state), "deepseek-flash@deepseek");
    app::settings_open_section(state, app::SETTINGS_ACCOUNTS);
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    EXPECT_TRUE(state.accounts_window.account_form);
    EXPECT_TRUE(state.settings.council.empty());
}

// Right on a permission mode or a theme changes nothing; Enter with a modifier chooses the mode.
TEST(AccountsWindowKeys, OnlyEnterChoosesAPermissionModeOrATheme)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_PERMISSIONS);
    app::settings_select(state, 2); // yolo
    accounts_window_keys(state, key(KeyTag::Right));
    EXPECT_EQ(state.models->permission_mode->effective(), state::PermissionMode::Ask);
    accounts_window_keys(state, key(KeyTag::Enter, console::MOD_ALT));
    EXPECT_EQ(state.models->permission_mode->effective(), state::PermissionMode::Yolo);
    open_on(state, app::SETTINGS_APPEARANCE);
    accounts_window_keys(state, key(KeyTag::Down));
    accounts_window_keys(state, key(KeyTag::Down));
    accounts_window_keys(state, key(KeyTag::Right));
    EXPECT_FALSE(state.settings.theme.has_value() && *state.settings.theme != "auto");
}

TEST(AccountsWindowKeys, TypingFiltersTheModelsAndEscClearsTheFilterBeforeClosing)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_MODELS);
    accounts_window_keys(state, ch(U'z'));
    EXPECT_EQ(state.models->filter, "z");
    const std::vector<app::SettingsRow> found = app::settings_rows(state);
    ASSERT_EQ(found.size(), 3u) << "no model has a z";
    EXPECT_EQ(found[0].kind, app::SettingsRowKind::NothingFound) << "the search says it found nothing";
    EXPECT_EQ(found[1].kind, app::SettingsRowKind::TypedModel) << "z offered as the account's model";
    EXPECT_EQ(app::settings_selected(state), 0u) << "what was found, nothing, is selected";
    EXPECT_EQ(found[2].kind, app::SettingsRowKind::AddAccount) << "a search keeps only the add row";
    // Enter on "nothing of that name" switches to no model; the offer is taken once walked to.
    EXPECT_FALSE(outcome_is(accounts_window_keys(state, key(KeyTag::Enter)), OUTCOME_SWITCH_MODEL));
    EXPECT_EQ(state.current_model, "deepseek-flash");
    accounts_window_keys(state, key(KeyTag::Down));
    EXPECT_EQ(app::settings_selected(state), 1u);
    accounts_window_keys(state, key(KeyTag::Backspace));
    accounts_window_keys(state, ch(U'f'));
    EXPECT_EQ(selected_reference(state), "deepseek-flash@deepseek");
    accounts_window_keys(state, key(KeyTag::Esc));
    EXPECT_TRUE(state.accounts_window.open);
    EXPECT_EQ(state.models->filter, "");
    accounts_window_keys(state, key(KeyTag::Esc));
    EXPECT_FALSE(state.accounts_window.open);
}

// A search that still lists the selected account keeps it selected, and so does emptying the
// search with Esc; a search that hides it selects the first account it lists.
TEST(AccountsWindowKeys, TheAccountsSearchKeepsTheSelectedAccountWhileItListsIt)
{
    app::AppState state = session_state();
    for (const std::string_view name : {"openai/work", "openai/home", "deepseek/work"}) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.label = "auth.json";
        state.models->credential_rows.push_back(source);
    }
    open_on(state, app::SETTINGS_ACCOUNTS);
    const auto selected_address = [&]() -> std::string {
        const accounts::CredentialSource* entry = app::settings_selected_account_entry(state);
        return entry ? entry->address : std::string();
    };
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == app::SettingsRow{app::SettingsRowKind::AccountEntry, 0})
            app::settings_select(state, i);
    ASSERT_EQ(selected_address(), "openai/work");
    for (const char32_t c : std::u32string_view(U"work"))
        accounts_window_keys(state, ch(c));
    EXPECT_EQ(selected_address(), "openai/work") << "deepseek/work is listed first";
    accounts_window_keys(state, key(KeyTag::Backspace));
    EXPECT_EQ(selected_address(), "openai/work");
    accounts_window_keys(state, key(KeyTag::Esc));
    EXPECT_EQ(state.accounts_window.search, "");
    EXPECT_EQ(selected_address(), "openai/work");
    EXPECT_TRUE(state.accounts_window.open);
    for (const char32_t c : std::u32string_view(U"deep"))
        accounts_window_keys(state, ch(c));
    EXPECT_EQ(selected_address(), "deepseek/work") << "the search hides openai/work";
}

// A pasted line filters the models as typing does; a paste with a line break or an escape is
// refused in the status line and the filter stays.
TEST(AccountsWindowKeys, APasteFiltersTheModelsOrIsRefusedInTheStatusLine)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_MODELS);
    accounts_window_paste(state, "  deepseek-fl \n");
    EXPECT_EQ(state.models->filter, "deepseek-fl");
    EXPECT_EQ(selected_reference(state), "deepseek-flash@deepseek");
    for (const std::string_view refused : {"deep\nseek", "deep\tseek", "deep\x1b[31mseek"}) {
        accounts_window_paste(state, refused);
        EXPECT_EQ(state.models->filter, "deepseek-fl") << refused;
        EXPECT_EQ(state.accounts_window.status_line, "Paste a single line without control characters");
        EXPECT_EQ(state.accounts_window.status_kind, 1);
    }
}

// Over the page, the paste goes where the keys go: the account form's provider search, then the
// field under its cursor (a key pasted into the key field), never the search behind the form; the
// keys page and a window too small to draw take none.
TEST(AccountsWindowKeys, APasteGoesToTheAccountFormOverThePage)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_ACCOUNTS);
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    ASSERT_TRUE(state.accounts_window.account_form);
    app::AccountForm& form = *state.accounts_window.account_form;
    accounts_window_paste(state, " custom ");
    EXPECT_EQ(form.search, "custom");
    ASSERT_EQ(form.providers[form.selected].name, "custom");
    accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(form.fields_stage);
    for (int step = 0; step < 10 && form.focus != app::AccountFormField::Key; ++step)
        accounts_window_keys(state, key(KeyTag::Down));
    ASSERT_EQ(form.focus, app::AccountFormField::Key);
    accounts_window_paste(state, "sk-\u65e5\u672c-123\n");
    EXPECT_EQ(form.key, "sk-\u65e5\u672c-123");
    form.focus = app::AccountFormField::SignIn;
    accounts_window_paste(state, "more");
    EXPECT_EQ(form.key, "sk-\u65e5\u672c-123") << "a chooser takes no text";
    EXPECT_TRUE(state.accounts_window.search.empty());
    EXPECT_TRUE(state.models->filter.empty());

    app::AppState other = session_state();
    open_on(other, app::SETTINGS_MODELS);
    other.accounts_window.keys_page = true;
    accounts_window_paste(other, "deepseek");
    other.accounts_window.keys_page = false;
    other.accounts_window.too_small = true;
    accounts_window_paste(other, "deepseek");
    EXPECT_TRUE(other.models->filter.empty());
}

TEST(AccountsWindowKeys, ARoleIsGivenThroughTheModelsAndTheRolesRowComesBack)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_ROLES);
    // The checker's row is the fourth: start, ring, advisor, checker.
    for (int i = 0; i < 3; ++i)
        accounts_window_keys(state, key(KeyTag::Down));
    accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_MODELS);
    EXPECT_EQ(state.accounts_window.role_picker, uint16_t(16));
    const KeyOutcome out = accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_TRUE(outcome_is(out, OUTCOME_CHECKER_SET));
    EXPECT_EQ(state.settings.checker, "deepseek-flash@deepseek");
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ROLES);
    EXPECT_EQ(state.accounts_window.selected, 3u);
    EXPECT_FALSE(state.accounts_window.role_picker);

    // Esc in the picker gives nothing and goes back.
    accounts_window_keys(state, key(KeyTag::Enter));
    accounts_window_keys(state, key(KeyTag::Esc));
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ROLES);
    EXPECT_EQ(state.settings.checker, "deepseek-flash@deepseek");
}

// Delete or Ctrl+X on a role's row takes the role off its model; on a role nobody holds it says
// how to give it.
TEST(AccountsWindowKeys, CtrlXOnARoleRowTakesTheRoleOffOrSaysNobodyHoldsIt)
{
    app::AppState state = session_state();
    state.settings.checker = "deepseek-flash@deepseek";
    open_on(state, app::SETTINGS_ROLES);
    for (int i = 0; i < 3; ++i)
        accounts_window_keys(state, key(KeyTag::Down));
    ASSERT_EQ(state.accounts_window.selected, 3u);
    accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_FALSE(state.settings.checker);
    for (const KeyEvent take : {ch(U'x', MOD_CTRL), key(KeyTag::Delete)}) {
        const SettingsAction refused = accounts_window_key(state, take);
        EXPECT_EQ(refused.tag, SettingsActionKind::ShowMessage);
        EXPECT_EQ(refused.text, "nobody holds this role: Enter chooses a model for it");
    }
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ROLES);
}

// F1 puts the keys page in place of the page; it scrolls no further than its last line in view,
// and Esc or F1 closes it with the rows as they were.
TEST(AccountsWindowKeys, F1OpensTheKeysPageThatScrollsAndClosesWithEscOrF1)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_ROLES);
    state.accounts_window.height = 13; // 8 lines of the page shown: the scroll stops at 12
    const KeyEvent f1{KeyCode::function(1), MOD_NONE};
    app::SettingsWindow& window = state.accounts_window;
    for (const KeyEvent close : {key(KeyTag::Esc), f1, KeyEvent{KeyCode::function(1), console::MOD_SHIFT}}) {
        EXPECT_EQ(accounts_window_key(state, f1).tag, SettingsActionKind::Handled);
        ASSERT_TRUE(window.keys_page);
        EXPECT_EQ(window.keys_first, 0u);
        accounts_window_key(state, key(KeyTag::Up));
        EXPECT_EQ(window.keys_first, 0u);
        accounts_window_key(state, key(KeyTag::Down));
        accounts_window_key(state, key(KeyTag::Down));
        EXPECT_EQ(window.keys_first, 2u);
        accounts_window_key(state, key(KeyTag::PageDown));
        EXPECT_EQ(window.keys_first, 10u);
        accounts_window_key(state, key(KeyTag::PageDown));
        EXPECT_EQ(window.keys_first, 12u);
        accounts_window_key(state, key(KeyTag::Home));
        EXPECT_EQ(window.keys_first, 0u);
        accounts_window_key(state, key(KeyTag::End));
        EXPECT_EQ(window.keys_first, 12u);
        accounts_window_key(state, key(KeyTag::PageUp));
        EXPECT_EQ(window.keys_first, 4u);
        // Any other key does nothing while the page is open: Ctrl+X takes no role, Enter picks nothing.
        EXPECT_EQ(accounts_window_key(state, ch(U'x', MOD_CTRL)).tag, SettingsActionKind::Handled);
        EXPECT_EQ(accounts_window_key(state, key(KeyTag::Enter)).tag, SettingsActionKind::Handled);
        EXPECT_TRUE(window.keys_page);
        EXPECT_EQ(window.section, app::SETTINGS_ROLES);
        accounts_window_key(state, close);
        EXPECT_FALSE(window.keys_page);
        EXPECT_TRUE(window.open);
    }
}

// A terminal too small for the window shows only the line asking for more room: no key moves,
// chooses or opens what cannot be seen, and Esc closes it with the reminder of unsaved edits.
TEST(AccountsWindowKeys, WhileTooSmallToDrawOnlyEscActsAndItClosesTheWindow)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_ROLES);
    app::SettingsWindow& window = state.accounts_window;
    window.too_small = true;
    state.settings_unsaved = true;
    const KeyEvent f1{KeyCode::function(1), MOD_NONE};
    for (const KeyEvent& press : {key(KeyTag::Down), key(KeyTag::Enter), key(KeyTag::Left), key(KeyTag::Right),
                                  ch(U'x', MOD_CTRL), ch(U'q'), f1}) {
        EXPECT_TRUE(outcome_taken(accounts_window_keys(state, press)));
        EXPECT_TRUE(window.open);
        EXPECT_EQ(app::settings_selected(state), 0u);
        EXPECT_EQ(window.section, app::SETTINGS_ROLES);
        EXPECT_FALSE(window.sections_focus);
        EXPECT_FALSE(window.keys_page);
        EXPECT_FALSE(window.card_focus);
    }
    EXPECT_FALSE(state.last_notice);
    accounts_window_keys(state, key(KeyTag::Esc));
    EXPECT_FALSE(window.open);
    EXPECT_FALSE(window.too_small) << "a window opened again is measured afresh";
    ASSERT_TRUE(state.last_notice);
    EXPECT_EQ(state.last_notice->text, "the settings edits are in force in this session; to the file \u2014 /settings "
                                       "\u2192 save (or Ctrl+S)");
}

TEST(AccountsWindowKeys, AModelRowsShortcutsGiveItsRoles)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_MODELS);
    accounts_window_keys(state, ch(U'o', MOD_CTRL));
    EXPECT_EQ(state.settings.default_model, "deepseek-flash@deepseek");
    accounts_window_keys(state, ch(U'k', MOD_CTRL));
    EXPECT_EQ(state.settings.advisor, "deepseek-flash@deepseek");
}

TEST(AccountsWindowKeys, SlashCommandsOpenTheirSections)
{
    struct Case {
        std::string_view line;
        uint8_t section;
        std::string_view filter;
    };
    const Case cases[] = {
        {"/model", app::SETTINGS_MODELS, ""},
        {"/settings flash", app::SETTINGS_MODELS, "flash"},
        {"/accounts", app::SETTINGS_ACCOUNTS, ""},
        {"/theme", app::SETTINGS_APPEARANCE, ""},
    };
    for (const Case& c : cases) {
        app::AppState state = session_state();
        std::optional<KeyOutcome> out = slash_dispatch(state, std::string(c.line));
        ASSERT_TRUE(out) << c.line;
        (void)outcome_into_effect(state, {}, std::move(*out));
        EXPECT_TRUE(state.accounts_window.open) << c.line;
        EXPECT_EQ(state.accounts_window.section, c.section) << c.line;
        EXPECT_EQ(state.models->filter, c.filter) << c.line;
    }
}

TEST(AccountsWindowKeys, ClicksSelectThenActAndTheRailChoosesASection)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_PERMISSIONS);
    state.frame->window_top = 4;
    state.accounts_window.height = 25;
    // A click above the window or on its top line is not the window's.
    EXPECT_FALSE(outcome_taken(accounts_window_click(state, 4, 30)));
    // The rail (100 columns): its fifth line is "Roles".
    accounts_window_click(state, 5 + 3, 5);
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ROLES);
    accounts_window_click(state, 5 + 4, 5);
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_PERMISSIONS);
    // The third permission row: the first click selects it, the second chooses it.
    accounts_window_click(state, 5 + 2, 30);
    EXPECT_EQ(app::settings_selected(state), 2u);
    EXPECT_EQ(state.models->permission_mode->effective(), state::PermissionMode::Ask);
    accounts_window_click(state, 5 + 2, 30);
    EXPECT_EQ(state.models->permission_mode->effective(), state::PermissionMode::Yolo);
    // A line below the twelve rows (the modes, the checker, its domains) is no row.
    EXPECT_TRUE(outcome_is(accounts_window_click(state, 5 + 13, 30), OUTCOME_NOTHING));
}

// The account form's box takes the clicks on it: a provider line selects, a second click
// chooses; a field line takes the focus (a chooser steps at once, the button is pressed); the
// page behind the box takes none.
TEST(AccountsWindowKeys, ClicksOnTheAccountFormsBoxActOnItsLines)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_ACCOUNTS);
    state.frame->window_top = 4;
    state.accounts_window.height = 25;
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    ASSERT_TRUE(state.accounts_window.account_form);
    app::AccountForm& form = *state.accounts_window.account_form;
    const uint64_t body = 20;
    const uint64_t width = screen::account_form_width(form.providers, 100);
    const uint64_t left = (100 - width) / 2;
    const auto box_top = [&] { return (body - screen::account_form_layout(form, width, body).height) / 2; };
    // Screen row of the box's line `line`: the window's top line, then the body lines.
    const auto click = [&](uint64_t line, uint64_t column) {
        return accounts_window_click(state, uint16_t(4 + 1 + box_top() + line), uint16_t(column));
    };
    const std::optional<size_t> second = app::provider_list_nth_match(form, 1);
    ASSERT_TRUE(second);
    click(3 + 1, left + 4);
    EXPECT_EQ(form.selected, *second);
    EXPECT_FALSE(form.fields_stage);
    // Outside the box: nothing, and no row behind it is chosen.
    const std::optional<size_t> behind = app::settings_selected(state);
    click(3 + 1, left - 1);
    EXPECT_EQ(app::settings_selected(state), behind);
    EXPECT_TRUE(state.accounts_window.account_form);

    for (const char32_t c : std::u32string_view(U"custom"))
        accounts_window_keys(state, ch(c));
    click(3, left + 4);
    ASSERT_TRUE(form.fields_stage);
    ASSERT_EQ(form.providers[form.selected].name, "custom");
    // The api type's line, as drawn, steps its chooser.
    const std::vector<std::string> lines =
        screen::account_form_box_lines(form, screen::WindowRoles{}, width, body);
    const auto line_of = [&](std::string_view text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return i;
        ADD_FAILURE() << text;
        return size_t(0);
    };
    EXPECT_NE(lines[0].find("A new account \u2014 custom"), std::string::npos) << lines[0];
    click(line_of("api type"), left + 10);
    EXPECT_EQ(form.focus, app::AccountFormField::ApiType);
    EXPECT_TRUE(form.anthropic_wire);
    click(line_of("base url"), left + 10);
    EXPECT_EQ(form.focus, app::AccountFormField::BaseUrl);
    // The button: the base URL is missing.
    click(line_of("[ save the account ]"), left + 20);
    EXPECT_EQ(state.accounts_window.status_line, app::CUSTOM_NEEDS_BASE_URL);
    EXPECT_TRUE(state.accounts_window.account_form);
}

// cursor-agent's sign-in chosen for an account that exists asks before it replaces that
// account's sign-in; any key but yes leaves everything as it was.
TEST(AccountsWindowKeys, CursorAgentsSignInOverAnAccountThatExistsAsksFirst)
{
    app::AppState state = session_state();
    accounts::CredentialSource cursor;
    cursor.address = "cursor";
    state.models->credential_rows.push_back(cursor);
    open_on(state, app::SETTINGS_ACCOUNTS);
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    ASSERT_TRUE(state.accounts_window.account_form);
    for (const char32_t c : std::u32string_view(U"cursor"))
        accounts_window_keys(state, ch(c));
    accounts_window_keys(state, key(KeyTag::Enter));
    app::AccountForm& form = *state.accounts_window.account_form;
    ASSERT_TRUE(form.fields_stage);
    ASSERT_EQ(form.providers[form.selected].name, "cursor");
    // The sign-in chooser: by browser → by key → cursor-agent's sign-in.
    form.focus = app::AccountFormField::SignIn;
    accounts_window_keys(state, key(KeyTag::Right));
    accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_TRUE(form.cursor_agent_sign_in);
    accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.account_question, std::optional<std::string>("cursor"));
    EXPECT_EQ(state.accounts_window.account_question_kind, app::ACCOUNT_QUESTION_REPLACE);
    accounts_window_keys(state, ch(U'q'));
    EXPECT_FALSE(state.accounts_window.account_question);
    EXPECT_EQ(state.accounts_window.status_line, "Cancelled; nothing removed");
    EXPECT_TRUE(state.accounts_window.account_form) << "the form stays as it was";
}

// An own program's account that is there already: the form closes on the account's row, found
// first among the rows of the section shown; from Models the window goes to Accounts for it, and
// elsewhere the search that hides it is dropped.
TEST(AccountsWindowKeys, AnOwnProgramsAccountThatExistsIsSelectedWhereTheWindowShowsIt)
{
    struct Case {
        const char* name;
        uint8_t section;
        std::string search;
        bool with_models; // the account is listed through its models, not by its name
        uint8_t section_after;
        size_t row_kind_after; // 0 its Accounts row, 1 its Models row
    };
    const Case cases[] = {
        {"accounts, shown", app::SETTINGS_ACCOUNTS, "", false, app::SETTINGS_ACCOUNTS, 0},
        {"accounts, hidden by the search", app::SETTINGS_ACCOUNTS, "deepseek", false, app::SETTINGS_ACCOUNTS, 0},
        {"models, listed by name", app::SETTINGS_MODELS, "", false, app::SETTINGS_MODELS, 1},
        {"models, listed through its models", app::SETTINGS_MODELS, "", true, app::SETTINGS_ACCOUNTS, 0},
    };
    for (const Case& c : cases) {
        app::AppState state = session_state();
        for (const char* name : {"deepseek", "own-cli"}) {
            accounts::CredentialSource row;
            row.address = name;
            state.models->credential_rows.push_back(row);
            state.models->list_states.push_back({name});
        }
        if (c.with_models) {
            app::AccountsModelRow record;
            record.account = "own-cli";
            record.model = "own-model";
            record.reference = "own-model@own-cli";
            state.models->accounts_models.push_back(record);
        }
        open_on(state, c.section);
        state.accounts_window.search = c.search;
        app::settings_search_changed(state);
        app::ProviderChoice own;
        own.name = "own-cli";
        own.own_program = true;
        app::AccountForm form = app::account_form_new({own});
        app::provider_list_choose(form);
        state.accounts_window.account_form = std::move(form);

        EXPECT_EQ(account_form_press(state).tag, SettingsActionKind::Handled) << c.name;
        EXPECT_FALSE(state.accounts_window.account_form) << c.name;
        EXPECT_EQ(state.accounts_window.section, c.section_after) << c.name;
        EXPECT_EQ(state.accounts_window.search, "") << c.name;
        const std::optional<app::SettingsRow> row = app::settings_selected_row(state);
        ASSERT_TRUE(row) << c.name;
        const app::ModelsState& m = *state.models;
        if (c.row_kind_after == 0) {
            ASSERT_EQ(row->kind, app::SettingsRowKind::AccountEntry) << c.name;
            EXPECT_EQ(m.credential_rows[row->sub].address, "own-cli") << c.name;
        } else {
            ASSERT_EQ(row->kind, app::SettingsRowKind::Account) << c.name;
            EXPECT_EQ(m.list_states[row->sub].account, "own-cli") << c.name;
        }
    }
}

// PageDown and PageUp in the provider list move by the rows it shows, stopping at its ends.
TEST(AccountsWindowKeys, PagingTheProviderListStopsAtItsEnds)
{
    app::AppState state = session_state();
    open_on(state, app::SETTINGS_ACCOUNTS);
    state.accounts_window.height = 25;
    accounts_window_keys(state, ch(U'n', MOD_CTRL));
    app::AccountForm& form = *state.accounts_window.account_form;
    const size_t rows = account_form_list_rows(state);
    const size_t count = app::provider_list_match_count(form);
    ASSERT_GT(count, rows + 1);
    accounts_window_keys(state, key(KeyTag::PageDown));
    EXPECT_EQ(form.selected, *app::provider_list_nth_match(form, rows));
    for (size_t i = 0; i * rows < count; ++i)
        accounts_window_keys(state, key(KeyTag::PageDown));
    EXPECT_EQ(form.selected, *app::provider_list_nth_match(form, count - 1)) << "no wrap at the end";
    accounts_window_keys(state, key(KeyTag::PageUp));
    EXPECT_EQ(form.selected, *app::provider_list_nth_match(form, count - 1 - rows));
    EXPECT_GE(count - 1 - rows, form.list_scroll) << "the selection stays in view";
    EXPECT_LT(count - 1 - rows, form.list_scroll + rows);
}

} // namespace accounts_window_cases
} // namespace quarnel::keys
