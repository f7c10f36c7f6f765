// The models, accounts and settings window's actions applied to the app state.

#include "keys/accounts_actions.h"

#include <gtest/gtest.h>

#include "keys/setup_wizard.h"

namespace quarnel::keys {
namespace accounts_actions_cases {

using Tag = AccountsActionTag;

AccountsAction action(Tag tag, std::string text = {})
{
    AccountsAction a;
    a.tag = tag;
    a.text = std::move(text);
    return a;
}

// A window listing one account with one model, the model's row selected.
app::AppState window_state()
{
    app::AppState state;
    state.accounts_window.open = true;
    state.models.list_states = {{"deepseek", "", "", false, false, false}};
    state.models.accounts_models = {{"deepseek", "deepseek-pro", 0, "deepseek-pro@deepseek", "deepseek-pro", "", 0}};
    state.models.rows = {{app::AccountsRowKind::Account, 0}, {app::AccountsRowKind::Model, 0}};
    state.models.selected_row = 1;
    return state;
}

TEST(TextSingleLine, DropsControlsMarksAndWhiteSpace)
{
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"two\nlines", "two lines"},
        {"a \t\u00A0 b", "a b"},
        {"\u202Eevil\u2069 name  ", "evil name"},
        {"  lead", "lead"},
        {"x\u3000\u2028y\x7f", "x y"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_single_line(c.in), c.want) << c.in;
}

TEST(AccountsActions, CloseRemindsOnceOfUnsavedEdits)
{
    app::AppState state = window_state();
    state.settings_unsaved = true;
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::Close)), OUTCOME_REDRAW));
    EXPECT_FALSE(state.accounts_window.open);
    ASSERT_TRUE(state.last_notice);
    EXPECT_EQ(state.last_notice->text, "the settings edits are in force in this session; to the file \u2014 /settings "
                                       "\u2192 save (or Ctrl+S)");
    const size_t lines = state.transcript.size();
    state.accounts_window.open = true;
    accounts_action_apply(state, action(Tag::Close));
    EXPECT_EQ(state.transcript.size(), lines);
    // An edit lets the reminder come again.
    EXPECT_TRUE(state.settings_edit_noted);
    accounts_action_apply(state, action(Tag::SetTheme, "no-such-theme"));
    EXPECT_FALSE(state.settings_edit_noted);
    state.settings_unsaved = true;
    accounts_action_apply(state, action(Tag::Close));
    EXPECT_TRUE(state.settings_edit_noted);
}

TEST(AccountsActions, ThemeKnownSwitchesThePaletteUnknownIsOnlyStored)
{
    app::AppState state = window_state();
    const std::string before = state.theme_config.name;
    accounts_action_apply(state, action(Tag::SetTheme, "no-such-theme"));
    EXPECT_EQ(state.settings.theme, "no-such-theme");
    EXPECT_EQ(state.theme_config.name, before);
    accounts_action_apply(state, action(Tag::SetTheme, "auto"));
    EXPECT_EQ(state.settings.theme, "auto");
    EXPECT_EQ(state.theme_config.name, "auto");
}

TEST(AccountsActions, SearchInAnotherOrderIsAChange)
{
    app::AppState state = window_state();
    AccountsAction search = action(Tag::SetSearch);
    search.byte = 2;
    search.words = {"brave", "exa"};
    accounts_action_apply(state, search);
    EXPECT_EQ(state.accounts_window.status_line, "search changed \u2014 save, then restart this session");
    state.accounts_window.status_line.clear();
    accounts_action_apply(state, search);
    EXPECT_EQ(state.accounts_window.status_line, "");
    search.words = {"exa", "brave"};
    accounts_action_apply(state, search);
    EXPECT_EQ(state.settings.search.items, (std::vector<std::string>{"exa", "brave"}));
    EXPECT_EQ(state.accounts_window.status_line, "search changed \u2014 save, then restart this session");

    AccountsAction image = action(Tag::SetImageModel);
    image.optional_text = "img-1";
    accounts_action_apply(state, image);
    EXPECT_EQ(state.settings.image_model, "img-1");
    EXPECT_EQ(state.accounts_window.status_line, "image model changed \u2014 save, then restart this session");
}

TEST(AccountsActions, PermissionKeepsTheProjectBit)
{
    app::AppState state = window_state();
    state.models.permission_mode = std::make_shared<state::PermissionModeCell>(state::PERMISSION_MODE_PROJECT_ASK);
    AccountsAction set = action(Tag::SetPermission);
    set.byte = 2;
    accounts_action_apply(state, set);
    EXPECT_EQ(state.models.permission_mode->load(),
              state::PERMISSION_MODE_PROJECT_ASK | state::PERMISSION_MODE_EXPLICIT | 2);
    EXPECT_EQ(state.settings.permission, state::PermissionMode::Yolo);
}

TEST(AccountsActions, QueriesCarryTheSelectedAccount)
{
    app::AppState state = window_state();
    KeyOutcome out = accounts_action_apply(state, action(Tag::AskBalance));
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek"}));
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::AskCatalog)), OUTCOME_ASK_CATALOG));
    out = accounts_action_apply(state, action(Tag::AskAllAccounts));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek"}));
    EXPECT_EQ(state.accounts_window.accounts_asked, 1u);

    app::AppState empty;
    out = accounts_action_apply(empty, action(Tag::AskAllAccounts));
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_ALL_ACCOUNTS));
    EXPECT_TRUE(out.texts.empty());
    EXPECT_EQ(empty.accounts_window.accounts_asked, 0u);
    EXPECT_EQ(empty.accounts_window.accounts_answered, 0u);
    EXPECT_TRUE(outcome_is(accounts_action_apply(empty, action(Tag::AskBalance)), OUTCOME_REDRAW));
}

TEST(AccountsActions, AccountRequestsWaitForAChangeOfModel)
{
    app::AppState state = window_state();
    KeyOutcome out = accounts_action_apply(state, action(Tag::ForgetAccount, "deepseek"));
    EXPECT_TRUE(outcome_is(out, OUTCOME_FORGET_ACCOUNT));
    EXPECT_EQ(out.texts.at(0), "deepseek");
    state.switches_in_flight = 1;
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::ForgetAccount, "deepseek")), OUTCOME_REDRAW));
    EXPECT_EQ(state.flash_text, "a change of model is under way: the accounts come after it");
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::Save)), OUTCOME_REDRAW));
    EXPECT_TRUE(
        outcome_is(accounts_action_apply(state, action(Tag::AccountRequestUngated, "x")), OUTCOME_ACCOUNT_REQUEST));
    state.switches_in_flight = 0;
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::Save)), OUTCOME_SAVE_SETTINGS));
}

TEST(AccountsActions, EnterOnAModelRowSwitchesToIt)
{
    app::AppState state = window_state();
    KeyOutcome out = accounts_action_apply(state, action(Tag::EnterOnRow));
    EXPECT_TRUE(outcome_is(out, OUTCOME_SWITCH_MODEL));
    EXPECT_EQ(out.texts.at(0), "deepseek-pro@deepseek");
    state.models.selected_row = 0; // the account's row: no model under the cursor
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::EnterOnRow)), OUTCOME_REDRAW));
}

TEST(AccountsActions, TheWizardsPicksComeBackToIt)
{
    app::AppState state = window_state();
    state.setup_wizard.emplace();
    state.setup_wizard->page = app::SetupPage::Model;
    state.setup_wizard->pending_request = std::string(SETUP_REQUEST_MODELS);
    KeyOutcome out = accounts_action_apply(state, action(Tag::EnterOnRow));
    EXPECT_TRUE(outcome_is(out, OUTCOME_SWITCH_MODEL));
    EXPECT_EQ(state.setup_wizard->models, (std::vector<std::string>{"deepseek-pro"}));
    EXPECT_EQ(state.setup_wizard->page, app::SetupPage::Extras);
    EXPECT_FALSE(state.setup_wizard->pending_request);
    EXPECT_FALSE(state.accounts_window.open);

    // The window opens again for the fast model.
    const app::AppState reopened = window_state();
    state.accounts_window.open = true;
    state.models.accounts_models = reopened.models.accounts_models;
    state.models.rows = reopened.models.rows;
    state.models.selected_row = 1;
    state.setup_wizard->pending_request = std::string(SETUP_REQUEST_FAST_MODEL);
    out = accounts_action_apply(state, action(Tag::EnterOnRow));
    EXPECT_TRUE(outcome_is(out, OUTCOME_COMPACTOR_CHANGED));
    EXPECT_EQ(state.settings.suggestions, "deepseek-pro@deepseek");
    EXPECT_EQ(state.settings.compactor, "deepseek-pro@deepseek");
    EXPECT_EQ(state.setup_wizard->fast_model, "deepseek-pro@deepseek");

    // The entry line takes an account: its check starts.
    state.setup_wizard->page = app::SetupPage::Have;
    AccountsAction text = action(Tag::SetupAccountText);
    text.optional_text = "openai/work";
    out = accounts_action_apply(state, text);
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"openai/work"}));
    EXPECT_EQ(state.setup_wizard->page, app::SetupPage::Checking);
    EXPECT_EQ(state.setup_wizard->check_return, app::SetupPage::Have);
}

TEST(AccountsActions, GroupsWithoutTheirModuleSayNotAvailable)
{
    app::AppState state = window_state();
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::ToggleDefault)), OUTCOME_NOTHING));
    EXPECT_EQ(state.flash_text, "roles and rotation edits are not available yet");
    int called = 0;
    accounts_action_routes().levels = [&called](app::AppState&, const AccountsAction&) {
        ++called;
        return outcome(OUTCOME_SAVE_WITH_LEVELS);
    };
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::SaveLevels)), OUTCOME_SAVE_WITH_LEVELS));
    EXPECT_EQ(called, 1);
    accounts_action_routes().levels = {};
}

TEST(AccountsActions, PoolsTextClearsTheRolesItGivesToComposites)
{
    app::AppState state = window_state();
    state.settings.advisor = "m@a";
    state.settings.judge = "j@a";
    const std::string text = "[composite.Work]\n[roles]\nadvisor = \"work\"\n";
    KeyOutcome out = accounts_action_apply(state, action(Tag::PoolsTextChanged, text));
    EXPECT_TRUE(outcome_is(out, OUTCOME_POOLS_CHANGED));
    EXPECT_EQ(out.texts, (std::vector<std::string>{text}));
    EXPECT_FALSE(state.settings.advisor);
    EXPECT_EQ(state.settings.judge, "j@a");
    ASSERT_EQ(state.models.composites.size(), 1u);
    EXPECT_EQ(state.models.composites[0].name, "Work");
}

TEST(AccountsActions, NoneIsNotHandledAndNoticesAreShown)
{
    app::AppState state = window_state();
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::None)), OUTCOME_NOT_HANDLED));
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::NoticeOwned, "hello")), OUTCOME_REDRAW));
    EXPECT_EQ(state.last_notice->text, "hello");
    AccountsAction name = action(Tag::SetAccountName, "deepseek");
    name.optional_text = "cheap";
    accounts_action_apply(state, name);
    ASSERT_EQ(state.settings.account_names.size(), 1u);
}

} // namespace accounts_actions_cases
} // namespace quarnel::keys
