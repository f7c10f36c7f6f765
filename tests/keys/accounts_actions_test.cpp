// The models, accounts and settings window's actions applied to the app state.

#include "keys/accounts_actions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "app/models/model_ref_rules.h"
#include "keys/preference_choices.h"
#include "keys/setup_wizard.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace accounts_actions_cases {

using Tag = SettingsActionKind;

// Builds the action most tests start from: a tag and, where the action needs one, a text. The
// other fields keep their defaults, so a test that needs byte, second, words or optional_text sets
// them on the result before applying it.
SettingsAction action(Tag tag, std::string text = {})
{
    SettingsAction a;
    a.tag = tag;
    a.text = std::move(text);
    return a;
}

// A window listing one account with one model, the model's row selected.
app::AppState window_state()
{
    app::AppState state;
    state.accounts_window.open = true;
    // The account name here, in the model's entry below and in its reference
    // "deepseek-pro@deepseek" is the same string. The tests compare outcomes and settings with
    // these literals, so changing one means changing them all.
    state.models->list_states = {{"deepseek", "", "", false, false, false}};
    state.models->accounts_models = {{"deepseek", "deepseek-pro", 0, "deepseek-pro@deepseek", "deepseek-pro", "", 0}};
    // Each row holds a kind and an index into the list of that kind. Both indexes are 0 because
    // there is one account and one model.
    state.models->rows = {{app::AccountsRowKind::Account, 0}, {app::AccountsRowKind::Model, 0}};
    // Counts from 0 in rows, so 1 is the model's row and 0 the account's. Tests that need no model
    // under the cursor set it to 0.
    state.models->selected_row = 1;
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

// The reminder hangs on two flags: settings_unsaved says there is something to remind of, and
// settings_edit_noted that it has been said. A close with the first set and the second clear adds
// the notice and sets the second; an edit clears the second again.
TEST(AccountsActions, CloseRemindsOnceOfUnsavedEdits)
{
    app::AppState state = window_state();
    state.settings_unsaved = true;
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::CloseWindow)), OUTCOME_REDRAW));
    EXPECT_FALSE(state.accounts_window.open);
    // Stops the test here when there is no notice, since the next check reads through last_notice.
    ASSERT_TRUE(state.last_notice);
    EXPECT_EQ(state.last_notice->text, "the settings edits are in force in this session; to the file \u2014 /settings "
                                       "\u2192 save (or Ctrl+S)");
    // Counted after the first close, so the equal size below proves that the second close added
    // nothing to the transcript.
    const size_t lines = state.transcript.size();
    state.accounts_window.open = true;
    accounts_action_apply(state, action(Tag::CloseWindow));
    EXPECT_EQ(state.transcript.size(), lines);
    // An edit lets the reminder come again.
    EXPECT_TRUE(state.settings_edit_noted);
    // Even a theme name that is not known counts as an edit: it is stored in the settings, and
    // that is enough to clear the flag.
    accounts_action_apply(state, action(Tag::SetTheme, "no-such-theme"));
    EXPECT_FALSE(state.settings_edit_noted);
    // Set by hand so that the last close has unsaved edits to remind of, whatever the theme action
    // did to this flag.
    state.settings_unsaved = true;
    accounts_action_apply(state, action(Tag::CloseWindow));
    EXPECT_TRUE(state.settings_edit_noted);
}

// The theme lives in two places: settings.theme is the text to be saved, theme_config the palette
// in use. An unknown name reaches the first and leaves the second as it was, while "auto" reaches
// both.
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

// The status line shows whether the action saw a change. The same words applied twice report once;
// the same two words the other way round report again, because the order of the search services is
// part of the setting.
TEST(AccountsActions, SearchInAnotherOrderIsAChange)
{
    app::AppState state = window_state();
    SettingsAction search = action(Tag::SetSearchChain);
    search.byte = 2;
    search.words = {"brave", "exa"};
    accounts_action_apply(state, search);
    EXPECT_EQ(state.accounts_window.status_line, "search changed \u2014 save, then restart this session");
    // Emptied first, otherwise the message of the first change would still stand there and the
    // repeated action could not be told from a new change.
    state.accounts_window.status_line.clear();
    accounts_action_apply(state, search);
    EXPECT_EQ(state.accounts_window.status_line, "");
    search.words = {"exa", "brave"};
    accounts_action_apply(state, search);
    EXPECT_EQ(state.settings.search.items, (std::vector<std::string>{"exa", "brave"}));
    EXPECT_EQ(state.accounts_window.status_line, "search changed \u2014 save, then restart this session");

    // The image model travels in optional_text, not in text, and its message differs from that of
    // the search.
    SettingsAction image = action(Tag::SetImageModel);
    image.optional_text = "img-1";
    accounts_action_apply(state, image);
    EXPECT_EQ(state.settings.image_model, "img-1");
    EXPECT_EQ(state.accounts_window.status_line, "image model changed \u2014 save, then restart this session");
}

TEST(AccountsActions, PermissionKeepsTheProjectBit)
{
    app::AppState state = window_state();
    // The cell starts with the project bit alone, so the check below can tell whether setting a
    // mode keeps that bit or overwrites the whole value.
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(state::PERMISSION_MODE_PROJECT_ASK);
    SettingsAction set = action(Tag::SetPermissionMode);
    // The mode's number: 2 is Yolo, as the settings check at the end shows.
    set.byte = 2;
    accounts_action_apply(state, set);
    // The cell holds flags and mode in one number: the project bit that was there, the explicit
    // bit added by the action, and the mode 2. The settings get the plain mode without the flags.
    EXPECT_EQ(state.models->permission_mode->load(),
              state::PERMISSION_MODE_PROJECT_ASK | state::PERMISSION_MODE_EXPLICIT | 2);
    EXPECT_EQ(state.settings.permission, state::PermissionMode::Yolo);
}

// The cursor is on a model's row, yet the queries carry "deepseek", the account that model belongs
// to. AskUsage also counts how many accounts were asked.
TEST(AccountsActions, QueriesCarryTheSelectedAccount)
{
    app::AppState state = window_state();
    KeyOutcome out = accounts_action_apply(state, action(Tag::CheckBalance));
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek"}));
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::RefreshCatalog)), OUTCOME_ASK_CATALOG));
    out = accounts_action_apply(state, action(Tag::AskUsage));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"deepseek"}));
    EXPECT_EQ(state.accounts_window.accounts_asked, 1u);

    // A state with no accounts or rows. AskUsage then asks for all accounts with an empty list and
    // both counters at 0, while CheckBalance, having no account to name, only redraws.
    app::AppState empty;
    out = accounts_action_apply(empty, action(Tag::AskUsage));
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_ALL_ACCOUNTS));
    EXPECT_TRUE(out.texts.empty());
    EXPECT_EQ(empty.accounts_window.accounts_asked, 0u);
    EXPECT_EQ(empty.accounts_window.accounts_answered, 0u);
    EXPECT_TRUE(outcome_is(accounts_action_apply(empty, action(Tag::CheckBalance)), OUTCOME_REDRAW));
}

// While switches_in_flight is not 0, signing out and saving are held back: the outcome is a plain
// redraw and nothing is queued for later, so the user has to ask again. AccountRequestUngated is
// the kind that passes the gate.
TEST(AccountsActions, AccountRequestsWaitForAChangeOfModel)
{
    app::AppState state = window_state();
    KeyOutcome out = accounts_action_apply(state, action(Tag::SignOut, "deepseek"));
    EXPECT_TRUE(outcome_is(out, OUTCOME_FORGET_ACCOUNT));
    EXPECT_EQ(out.texts.at(0), "deepseek");
    state.switches_in_flight = 1;
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::SignOut, "deepseek")), OUTCOME_REDRAW));
    EXPECT_EQ(state.flash_text, "a change of model is under way: the accounts come after it");
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::SaveSettings)), OUTCOME_REDRAW));
    EXPECT_TRUE(
        outcome_is(accounts_action_apply(state, action(Tag::AccountRequestUngated, "x")), OUTCOME_ACCOUNT_REQUEST));
    // With the count back at 0 the same save goes through, which shows that the refusal came from
    // the count and left nothing behind.
    state.switches_in_flight = 0;
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::SaveSettings)), OUTCOME_SAVE_SETTINGS));
}

// The outcome carries the full reference, model@account, and not the bare model name, so the
// switch knows which account serves the model.
TEST(AccountsActions, EnterOnAModelRowSwitchesToIt)
{
    app::AppState state = window_state();
    KeyOutcome out = accounts_action_apply(state, action(Tag::UseModel));
    EXPECT_TRUE(outcome_is(out, OUTCOME_SWITCH_MODEL));
    EXPECT_EQ(out.texts.at(0), "deepseek-pro@deepseek");
    state.models->selected_row = 0; // the account's row: no model under the cursor
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::UseModel)), OUTCOME_REDRAW));
}

// The wizard borrows the models window for its picks, and pending_request tells UseModel which
// question the pick answers. The test goes through three steps on one state: the main models, the
// fast model, then an account typed on the entry line.
TEST(AccountsActions, TheWizardsPicksComeBackToIt)
{
    app::AppState state = window_state();
    state.setup_wizard.emplace();
    state.setup_wizard->page = app::SetupPage::Model;
    // For this request the pick still switches the model, and the wizard also notes it, moves on
    // to Extras, drops the request and closes the window.
    state.setup_wizard->pending_request = std::string(SETUP_REQUEST_MODELS);
    KeyOutcome out = accounts_action_apply(state, action(Tag::UseModel));
    EXPECT_TRUE(outcome_is(out, OUTCOME_SWITCH_MODEL));
    // The wizard's list holds the bare model name, while its fast model further down holds the
    // full reference.
    EXPECT_EQ(state.setup_wizard->models, (std::vector<std::string>{"deepseek-pro"}));
    EXPECT_EQ(state.setup_wizard->page, app::SetupPage::Extras);
    EXPECT_FALSE(state.setup_wizard->pending_request);
    EXPECT_FALSE(state.accounts_window.open);

    // The window opens again for the fast model.
    const app::AppState reopened = window_state();
    state.accounts_window.open = true;
    // The lists, rows and cursor are taken from a fresh window, so the second pick does not depend
    // on what the first one left in them. The wizard and the settings stay as the first pick made
    // them.
    state.models->accounts_models = reopened.models->accounts_models;
    state.models->rows = reopened.models->rows;
    state.models->selected_row = 1;
    state.setup_wizard->pending_request = std::string(SETUP_REQUEST_FAST_MODEL);
    out = accounts_action_apply(state, action(Tag::UseModel));
    EXPECT_TRUE(outcome_is(out, OUTCOME_COMPACTOR_CHANGED));
    // One pick fills two settings, suggestions and compactor, besides the wizard's own note. The
    // outcome is the compactor's and no model is switched.
    EXPECT_EQ(state.settings.suggestions, "deepseek-pro@deepseek");
    EXPECT_EQ(state.settings.compactor, "deepseek-pro@deepseek");
    EXPECT_EQ(state.setup_wizard->fast_model, "deepseek-pro@deepseek");

    // The entry line takes an account: its check starts.
    state.setup_wizard->page = app::SetupPage::Have;
    // The address typed goes in optional_text and comes out as the account whose balance is asked;
    // that query serves as the account's check.
    SettingsAction text = action(Tag::SetupAccountText);
    text.optional_text = "openai/work";
    out = accounts_action_apply(state, text);
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"openai/work"}));
    EXPECT_EQ(state.setup_wizard->page, app::SetupPage::Checking);
    // Checking replaces the page shown, so the page it started from is kept here.
    EXPECT_EQ(state.setup_wizard->check_return, app::SetupPage::Have);
}

// Each action of the groups with modules of their own reaches its edit: the action in, the
// settings change and the outcome out.
TEST(AccountsActionRoutes, EachGroupActionReachesItsEdit)
{
    // One row of the table: before prepares the fresh state, the action is applied, then outcome
    // and changed judge the result. For "save levels" changed is always true, as that row is about
    // its outcome alone.
    struct Case {
        std::string_view name;
        SettingsAction action;
        std::function<void(app::AppState&)> before;
        uint8_t outcome;
        std::function<bool(const app::AppState&)> changed;
    };
    // Makes an action and lets the row fill the fields its tag reads, so each row shows just the
    // fields that matter to it.
    const auto with = [](Tag tag, auto fill) {
        SettingsAction a = action(tag);
        fill(a);
        return a;
    };
    const auto none = [](app::AppState&) {};
    // The reference of the model that window_state() selects. The role actions name no model
    // themselves and take the one under the cursor, so the two must agree. The rows' lambdas hold
    // this string by reference, and it outlives them.
    const std::string model = "deepseek-pro@deepseek";
    // MoveInRing reads byte 1 as earlier and 0 as later: from {"first@x", model}, 1 gives {model,
    // "first@x"}, and 0 leaves the ring alone with OUTCOME_NOTHING, since the model is already
    // last.
    const Case cases[] = {
        {"default", action(Tag::GiveDefaultRole), none, OUTCOME_SWITCH_MODEL,
         [&](const app::AppState& s) { return s.settings.default_model == model && s.settings.rotation.size() == 1; }},
        {"checker", with(Tag::GiveRole, [](SettingsAction& a) { a.role = app::ROLE_CHECKER; }), none,
         OUTCOME_CHECKER_SET, [&](const app::AppState& s) { return s.settings.checker == model; }},
        {"compactor", with(Tag::GiveRole, [](SettingsAction& a) { a.role = app::ROLE_COMPACTOR; }), none,
         OUTCOME_COMPACTOR_CHANGED, [&](const app::AppState& s) { return s.settings.compactor == model; }},
        {"council", with(Tag::GiveRole, [](SettingsAction& a) { a.role = app::ROLE_COUNCIL; }), none,
         OUTCOME_REDRAW, [&](const app::AppState& s) { return s.settings.council == std::vector<std::string>{model}; }},
        {"earlier", with(Tag::MoveInRing, [](SettingsAction& a) { a.byte = 1; }),
         [&](app::AppState& s) { s.settings.rotation = {"first@x", model}; }, OUTCOME_REDRAW,
         [&](const app::AppState& s) { return s.settings.rotation == std::vector<std::string>{model, "first@x"}; }},
        {"later at the end", with(Tag::MoveInRing, [](SettingsAction& a) { a.byte = 0; }),
         [&](app::AppState& s) { s.settings.rotation = {"first@x", model}; }, OUTCOME_NOTHING,
         [&](const app::AppState& s) { return s.settings.rotation == std::vector<std::string>{"first@x", model}; }},
        {"advisor level", with(Tag::StepEffort, [](SettingsAction& a) { a.second = 1; a.byte = 1; }),
         [&](app::AppState& s) { s.settings.advisor = model; }, OUTCOME_REDRAW,
         [](const app::AppState& s) { return s.settings.advisor_effort.has_value(); }},
        {"output limit", with(Tag::StepOutputLimit, [](SettingsAction& a) { a.byte = 0; }), none, OUTCOME_REDRAW,
         [](const app::AppState& s) {
             // The limit is kept under the model's name without the account, unlike the roles,
             // which hold model@account.
             return s.settings.model_output_limits.size() == 1 &&
                    s.settings.model_output_limits[0].key == "deepseek-pro";
         }},
        // The speeds offered are the catalogue's: the model's row names both.
        {"speed tier", with(Tag::StepSpeed, [](SettingsAction& a) { a.byte = 1; }),
         [](app::AppState& s) {
             accounts::CatalogAccount deepseek;
             deepseek.address = "deepseek";
             deepseek.models = {"deepseek-pro"};
             deepseek.tiers = {3};
             s.models->catalog_accounts = {deepseek};
         },
         OUTCOME_REDRAW,
         [](const app::AppState& s) { return s.settings.model_tiers.size() == 1; }},
        {"save levels", action(Tag::SaveLevels), none, OUTCOME_SAVE_WITH_LEVELS,
         [](const app::AppState&) { return true; }},
        {"a wide number",
         with(Tag::SetPreference, [](SettingsAction& a) { a.byte = 7, a.second = 1, a.value = 2'000'000; }), none,
         OUTCOME_REDRAW, [](const app::AppState& s) { return s.settings.context_max == 2'000'000u; }},
        {"a word",
         with(Tag::SetPreference, [](SettingsAction& a) { a.byte = PREF_SIDEBAR, a.second = 1, a.value = 3; }), none,
         OUTCOME_REDRAW, [](const app::AppState& s) { return s.settings.sidebar == state::SidebarMode::Wide; }},
        {"relay url", with(Tag::SetRelayAddress, [](SettingsAction& a) { a.optional_text = "wss://r.example"; }), none,
         OUTCOME_REDRAW, [](const app::AppState& s) { return s.settings.peers_relay_url == "wss://r.example"; }},
        {"relay machine", with(Tag::SetRelayMachine, [](SettingsAction& a) { a.optional_text = "desk"; }), none,
         OUTCOME_REDRAW, [](const app::AppState& s) { return s.settings.peers_relay_machine == "desk"; }},
        {"relay pin", with(Tag::SetRelayPin, [](SettingsAction& a) { a.optional_text = "ab:cd"; }), none,
         OUTCOME_REDRAW, [](const app::AppState& s) { return s.settings.peers_relay_pin == "ab:cd"; }},
        {"relay ca", with(Tag::SetRelayCertificate, [](SettingsAction& a) { a.optional_text = "/ca.pem"; }), none,
         OUTCOME_REDRAW, [](const app::AppState& s) { return s.settings.peers_relay_ca == "/ca.pem"; }},
    };
    for (const Case& c : cases) {
        // Each row gets its own state, so no edit of an earlier row can make a later one pass.
        app::AppState state = window_state();
        state.settings_edit_noted = true;
        c.before(state);
        const KeyOutcome out = accounts_action_apply(state, c.action);
        // Compared as int so that a failure prints numbers and not characters.
        EXPECT_EQ(int(out.variant), int(c.outcome)) << c.name;
        EXPECT_TRUE(c.changed(state)) << c.name;
        // Many rows expect a plain redraw, which an action answered with a mere message would give
        // too; the flash text tells the two apart.
        EXPECT_EQ(state.flash_text.find("not available yet"), std::string::npos) << c.name;
    }
}

TEST(AccountsActionRoutes, TheRelayKeyGoesToTheConfigDirectoryOfTheEnvironment)
{
    test::TempDir dir;
    const char* saved = std::getenv("QUARNEL_CONFIG_DIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned. The
    // optional keeps an unset variable apart from an empty one, and the two are restored
    // differently.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("QUARNEL_CONFIG_DIR", (dir / "cfg").c_str(), 1);
    app::AppState state = window_state();
    SettingsAction key = action(Tag::SetRelayKey);
    key.optional_text = " k3y ";
    const KeyOutcome out = accounts_action_apply(state, key);
    // Read before the key is cleared, because the second action removes the entry from this same
    // file.
    const std::string written = test::read_file(dir / "cfg" / "auth.json");
    // Without optional_text the action means no key: the entry is taken out of the file, and the
    // relay restarts just as it does for a new key.
    const KeyOutcome cleared = accounts_action_apply(state, action(Tag::SetRelayKey));
    // The environment is put back before the checks, so tests that run later in this process do
    // not see the temporary directory. The last read of the file goes by dir and not by the
    // variable, so it still finds it.
    if (before)
        ::setenv("QUARNEL_CONFIG_DIR", before->c_str(), 1);
    else
        ::unsetenv("QUARNEL_CONFIG_DIR");
    EXPECT_EQ(out.variant, OUTCOME_RELAY_RESTART);
    EXPECT_NE(written.find("peer-relay"), std::string::npos);
    EXPECT_NE(written.find("k3y"), std::string::npos);
    EXPECT_EQ(cleared.variant, OUTCOME_RELAY_RESTART);
    EXPECT_EQ(test::read_file(dir / "cfg" / "auth.json").find("peer-relay"), std::string::npos) << "no key: removed";
    EXPECT_FALSE(state.models->peer_relay_key);
}

TEST(AccountsActionRoutes, TheWizardsFastModelBecomesTheSuggesterUnlessItIsAlready)
{
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    // No suggester, another one, and the same one already: all three end with the picked model, so
    // a model from before is replaced and a repeated pick does not empty the setting.
    for (const Case& c : {Case{std::nullopt, "deepseek-pro@deepseek"}, Case{"other@openai", "deepseek-pro@deepseek"},
                          Case{"deepseek-pro@deepseek", "deepseek-pro@deepseek"}}) {
        app::AppState state = window_state();
        state.setup_wizard.emplace();
        state.settings.suggestions = c.before;
        // This request is what sends the pick to the suggester; the model's row and the action are
        // the same as for an ordinary switch.
        state.setup_wizard->pending_request = std::string(SETUP_REQUEST_FAST_MODEL);
        accounts_action_apply(state, action(Tag::UseModel));
        EXPECT_EQ(state.settings.suggestions, c.after) << c.before.value_or("none");
    }
}

// The roles the window's pools give to composites leave the settings; the composites stay as the
// window holds them, never a reading of the text (which a model holding a quote once lost).
TEST(AccountsActions, SavingPoolsClearsTheRolesTheyGiveToCompositesAndKeepsTheComposites)
{
    app::AppState state = window_state();
    // Two roles are held by plain models, but just the advisor is also given by the pools below.
    // That one must be cleared and the judge must stay, which shows that saving does not clear
    // every role.
    state.settings.advisor = "m@a";
    state.settings.judge = "j@a";
    const accounts::CompositeAccount work{"Work", {accounts::CompositeSource{"m\"x", "a"}}};
    state.models->composites = {work};
    state.models->pool_roles = {{"advisor", "work"}};
    // Rendered from the very lists the state holds, as the window would send it. The outcome must
    // hand on this text unchanged, and the composites must still equal the one built above.
    const std::string text = accounts::pools_render(state.models->composites, state.models->pool_roles);
    KeyOutcome out = accounts_action_apply(state, action(Tag::SavePools, text));
    EXPECT_TRUE(outcome_is(out, OUTCOME_POOLS_CHANGED));
    EXPECT_EQ(out.texts, (std::vector<std::string>{text}));
    EXPECT_FALSE(state.settings.advisor);
    EXPECT_EQ(state.settings.judge, "j@a");
    EXPECT_EQ(state.models->composites, (std::vector<accounts::CompositeAccount>{work}));
}

TEST(AccountsActions, NoneIsNotHandledAndNoticesAreShown)
{
    app::AppState state = window_state();
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::NotHandled)), OUTCOME_NOT_HANDLED));
    EXPECT_TRUE(outcome_is(accounts_action_apply(state, action(Tag::ShowOwnedMessage, "hello")), OUTCOME_REDRAW));
    EXPECT_EQ(state.last_notice->text, "hello");
    // Two texts go with this action: text is the account's address and optional_text the name to
    // show for it.
    SettingsAction name = action(Tag::SetAccountName, "deepseek");
    name.optional_text = "cheap";
    accounts_action_apply(state, name);
    ASSERT_EQ(state.settings.account_names.size(), 1u);
}

} // namespace accounts_actions_cases
} // namespace quarnel::keys
