// The set-up wizard's keys, page by page, and its actions carried out on the app state.

#include "keys/setup_wizard.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/models/account_form.h"
#include "app/models/accounts_refresh.h"
#include "app/setup_wizard_state.h"
#include "keys/accounts_actions.h"
#include "keys/accounts_window_keys.h"
#include "keys/outcome_effect.h"
#include "keys/prompt_keys_calls.h"
#include "keys/slash_dispatch.h"
#include "state/env_source.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace setup_wizard_cases {

using app::SetupAction;
using app::SetupActionKind;
using app::SetupPage;
using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// Builds a key event for a named key. Without a second argument no modifier is held, which matters
// because the wizard leaves most modified keys alone.
KeyEvent plain(KeyTag tag, uint8_t mods = console::MOD_NONE) { return {KeyCode::plain(tag), mods}; }

// Feeds one unmodified key to the wizard's key handler, with no app state behind it. The handler
// only changes the wizard and returns the action to take; the current effort, permission mode and
// language are passed in because the wizard does not hold them.
SetupAction press(app::SetupWizardState& wizard, KeyTag tag, uint8_t mode = 0, bool russian = false)
{
    return setup_wizard_handle_key(wizard, plain(tag), ai::EffortLevel::Medium, mode, russian);
}

// The action a test expects, compared whole with ==, so an unexpected text or byte fails too. What
// the byte means depends on the kind: for Close, 1 is leaving early and 0 is done; for Permission
// it is the new mode; for Effort, 1 steps up and 0 down; for Language, 1 is Russian and 0 English.
SetupAction act(SetupActionKind kind, std::string text = {}, std::string second = {}, uint8_t byte = 0)
{
    return SetupAction{kind, std::move(text), std::move(second), byte};
}

// A first page with two sign-ins. They take rows 0 and 1 and push the fixed rows down: "A
// subscription" is row 2, "Nothing yet" row 5, "All providers…" row 6 and the language row 7.
// Tests that set a row by number depend on this count.
app::SetupWizardState two_found()
{
    app::SetupWizardState wizard;
    // The third field is what actions carry, not the name shown: the entry named "home" is checked
    // as "deepseek".
    wizard.found = {{"work", "Anthropic", "anthropic/work"}, {"home", "DeepSeek", "deepseek"}};
    // The index is the wizard's service_kind: 0 for subscriptions, 1 for API keys. The programs
    // list at index 2 stays empty here.
    wizard.services[0] = {{"Cursor", "", "cursor"}};
    wizard.services[1] = {{"DeepSeek", "DEEPSEEK_API_KEY", "deepseek"}, {"OpenAI", "", "openai"}};
    return wizard;
}

TEST(SetupWizardKeys, DownStopsAtTheLanguageRow)
{
    app::SetupWizardState wizard = two_found();
    // Twelve presses are more than the seven steps from row 0 to row 7, so a selection that
    // wrapped round or ran past the end would show.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(press(wizard, KeyTag::Down), act(SetupActionKind::Nothing));
    EXPECT_EQ(wizard.selected, 7u);
    EXPECT_TRUE(wizard.redraw);
    press(wizard, KeyTag::Up);
    EXPECT_EQ(wizard.selected, 6u);
}

TEST(SetupWizardKeys, PagesAndTheirWayBack)
{
    app::SetupWizardState wizard = two_found();
    wizard.selected = 5; // "Nothing yet"
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::Nothing));
    EXPECT_EQ(wizard.page, SetupPage::Ways);
    // The Ways page has no use for Right, and the wizard says so instead of swallowing the key, so
    // the caller can tell it from a key that did something.
    EXPECT_EQ(press(wizard, KeyTag::Right), act(SetupActionKind::NotHandled));
    // One Down reaches row 1, which works only because entering the page put the selection back to
    // 0; it stood at 5 on the page before.
    press(wizard, KeyTag::Down);
    press(wizard, KeyTag::Enter); // An API key
    EXPECT_EQ(wizard.page, SetupPage::Services);
    EXPECT_EQ(wizard.service_kind, 1);
    EXPECT_EQ(wizard.selected, 0u);
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::OpenService, "deepseek"));
    // The action is also kept in the wizard, so that it can be asked for again later without the
    // row it came from.
    EXPECT_EQ(wizard.last_action, act(SetupActionKind::OpenService, "deepseek"));
    // Two services fill rows 0 and 1, so two steps down land on row 2, the "All providers…" row
    // that follows the list whatever its length.
    press(wizard, KeyTag::Down);
    press(wizard, KeyTag::Down);
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::AllProviders));
    // The list was reached through Ways, so Esc goes back there and not to the first page. Each
    // Esc undoes one step, and the one on the first page closes the guide as unfinished.
    press(wizard, KeyTag::Esc);
    EXPECT_EQ(wizard.page, SetupPage::Ways);
    press(wizard, KeyTag::Esc);
    EXPECT_EQ(wizard.page, SetupPage::Have);
    EXPECT_EQ(press(wizard, KeyTag::Esc), act(SetupActionKind::Close, {}, {}, 1));

    // From the first page the services list goes back to it.
    wizard.selected = 2; // A subscription
    press(wizard, KeyTag::Enter);
    EXPECT_EQ(wizard.service_kind, 0);
    press(wizard, KeyTag::Esc);
    EXPECT_EQ(wizard.page, SetupPage::Have);
}

TEST(SetupWizardKeys, AFoundSignInIsCheckedAndTriedAgain)
{
    app::SetupWizardState wizard = two_found();
    // Row 1 is the second found sign-in, found[1].
    wizard.selected = 1;
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::CheckSignIn, "deepseek"));
    EXPECT_EQ(wizard.page, SetupPage::Checking);
    EXPECT_EQ(wizard.check_text, "deepseek");
    EXPECT_EQ(wizard.check_state, app::SETUP_CHECK_RUNNING);
    // Enter while a check is running must do nothing, or each press would ask the same account
    // again.
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::Nothing)); // running
    // Stands in for the check's result, which reaches the wizard from outside its key handler.
    // Only with the check no longer running does Enter mean "try again", and it then repeats the
    // same action for the same account.
    wizard.check_state = app::SETUP_CHECK_NO_ANSWER;
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::CheckSignIn, "deepseek"));
    EXPECT_EQ(wizard.check_state, app::SETUP_CHECK_RUNNING);
    EXPECT_EQ(wizard.page, SetupPage::Checking);
    press(wizard, KeyTag::Esc);
    EXPECT_EQ(wizard.page, SetupPage::Have);
}

TEST(SetupWizardKeys, ModelPageThenExtras)
{
    // The Model page is set up by hand, as it looks after a good check: check_text names the
    // account and models lists what it offers.
    app::SetupWizardState wizard;
    wizard.page = SetupPage::Model;
    wizard.check_text = "deepseek";
    wizard.models = {"deepseek-flash", "deepseek-pro"};
    // With this flag set, row 0 is the model already in use. Enter on it has nothing to switch, so
    // it returns Nothing and simply moves on to Extras.
    wizard.model_in_use = true;
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::Nothing));
    EXPECT_EQ(wizard.page, SetupPage::Extras);
    // The Enter above left the page, so it is put back by hand. The same is done before the next
    // case, which then does not depend on where taking a model leads.
    wizard.page = SetupPage::Model;
    wizard.selected = 1;
    // Taking a model needs both halves: the account comes from check_text and the model from the
    // selected row.
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::TakeModel, "deepseek", "deepseek-pro"));
    wizard.page = SetupPage::Model;
    // Two models fill rows 0 and 1; the row just past them, here 2, asks for the full list.
    wizard.selected = 2;
    EXPECT_EQ(press(wizard, KeyTag::Enter), act(SetupActionKind::AllModels));
    // Esc on the model page closes the guide instead of going back.
    EXPECT_EQ(press(wizard, KeyTag::Esc), act(SetupActionKind::Close, {}, {}, 1));
}

TEST(SetupWizardKeys, ExtrasRows)
{
    app::SetupWizardState wizard;
    wizard.page = SetupPage::Extras;
    // One key press on the Extras page: the row it is made on, the permission mode in force, and
    // the action it must give.
    struct Case {
        size_t row;
        KeyTag key;
        uint8_t mode;
        SetupAction want;
    };
    // Permission goes back and forth rather than round all modes: from 0 it gives 1, from 1 or 2
    // it gives 0, whichever key is used. Effort names a direction instead, with Enter counting as
    // a step up. Left on row 2 is not handled because that row has no value to change.
    const Case cases[] = {
        {0, KeyTag::Enter, 0, act(SetupActionKind::Close, {}, {}, 0)},
        {2, KeyTag::Enter, 0, act(SetupActionKind::FastModel)},
        {3, KeyTag::Left, 0, act(SetupActionKind::Permission, {}, {}, 1)},
        {3, KeyTag::Enter, 1, act(SetupActionKind::Permission, {}, {}, 0)},
        {3, KeyTag::Right, 2, act(SetupActionKind::Permission, {}, {}, 0)},
        {4, KeyTag::Left, 0, act(SetupActionKind::Effort, {}, {}, 0)},
        {4, KeyTag::Right, 0, act(SetupActionKind::Effort, {}, {}, 1)},
        {4, KeyTag::Enter, 0, act(SetupActionKind::Effort, {}, {}, 1)},
        {5, KeyTag::Left, 0, act(SetupActionKind::Language, {}, {}, 1)},
        {2, KeyTag::Left, 0, act(SetupActionKind::NotHandled)},
    };
    // One wizard serves all the cases, so the table also relies on none of these presses leaving
    // the Extras page.
    for (const Case& c : cases) {
        wizard.selected = c.row;
        EXPECT_EQ(press(wizard, c.key, c.mode), c.want) << c.row;
    }
    wizard.selected = 5;
    // The byte is the language to change to, so with Russian in force the same row now gives 0,
    // English.
    EXPECT_EQ(press(wizard, KeyTag::Enter, 0, true), act(SetupActionKind::Language, {}, {}, 0));
    // A language set by the environment wins over the setting, so the row still takes the three
    // keys but changes nothing.
    wizard.language_from_env = true;
    for (KeyTag key : {KeyTag::Enter, KeyTag::Left, KeyTag::Right})
        EXPECT_EQ(press(wizard, key), act(SetupActionKind::Nothing));
    // Row 1 starts over at the first page, without an action for the caller.
    wizard.selected = 1;
    press(wizard, KeyTag::Enter);
    EXPECT_EQ(wizard.page, SetupPage::Have);
    // Ctrl+C closes from any page; other modified keys are not the wizard's.
    EXPECT_EQ(setup_wizard_handle_key(wizard, {KeyCode::character('c'), console::MOD_CTRL}, ai::EffortLevel::Low, 0,
                                      false),
              act(SetupActionKind::Close, {}, {}, 1));
    EXPECT_EQ(setup_wizard_handle_key(wizard, plain(KeyTag::Down, console::MOD_ALT), ai::EffortLevel::Low, 0, false),
              act(SetupActionKind::NotHandled));
}

TEST(SetupWizardApply, PermissionKeepsTheProjectBit)
{
    app::AppState state;
    state.setup_wizard.emplace();
    // The cell packs the mode number together with flag bits in one value. It starts at mode 2
    // with both flags set, so a plain store of the new mode would lose them and fail the check
    // below.
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(
        state::PERMISSION_MODE_PROJECT_ASK | state::PERMISSION_MODE_EXPLICIT | 2);
    // Set beforehand so that the test can see the change clear it; left at its default, the last
    // check would prove nothing.
    state.settings_edit_noted = true;
    setup_wizard_apply(state, act(SetupActionKind::Permission, {}, {}, 1));
    EXPECT_EQ(state.models->permission_mode->load(),
              state::PERMISSION_MODE_PROJECT_ASK | state::PERMISSION_MODE_EXPLICIT | 1);
    // The choice goes to two places: the cell holds it for the running session and the settings
    // hold it for saving. They must name the same mode.
    EXPECT_EQ(state.settings.permission, state::PermissionMode::Auto);
    EXPECT_FALSE(state.settings_edit_noted);
}

TEST(SetupWizardApply, EffortStepsWrapAndOneLevelDoesNothing)
{
    app::AppState state;
    state.setup_wizard.emplace();
    state.effort_level = ai::EffortLevel::High; // the last of Off, Low, Medium, High
    // A step up from High, the top of the default ladder, comes round to Off, and the step down
    // below goes back from Off to High.
    KeyOutcome out = setup_wizard_apply(state, act(SetupActionKind::Effort, {}, {}, 1));
    EXPECT_TRUE(outcome_is(out, OUTCOME_EFFORT_CHOSEN));
    EXPECT_EQ(state.effort_level, ai::EffortLevel::Off);
    setup_wizard_apply(state, act(SetupActionKind::Effort, {}, {}, 0));
    EXPECT_EQ(state.effort_level, ai::EffortLevel::High);

    // Narrows the ladder to High by setting just that level's bit. A step then has nowhere to go,
    // so the outcome is a mere redraw and not a chosen effort, and the level stays.
    state.models->effort_ladder.set = ai::EffortSet(0x80 | (1u << uint8_t(ai::EffortLevel::High)));
    out = setup_wizard_apply(state, act(SetupActionKind::Effort, {}, {}, 1));
    EXPECT_TRUE(outcome_is(out, OUTCOME_REDRAW));
    EXPECT_EQ(state.effort_level, ai::EffortLevel::High);
}

TEST(SetupWizardApply, LeavingEarlySaysSoAndWritesNothing)
{
    app::AppState state;
    state.setup_wizard.emplace();
    // Goes through the whole path, key to action to state, unlike the tests that hand an action
    // straight to setup_wizard_apply.
    const KeyOutcome out = setup_wizard_keys(state, plain(KeyTag::Esc));
    EXPECT_TRUE(outcome_is(out, OUTCOME_REDRAW));
    // Closing destroys the wizard itself, so a reference into state.setup_wizard must not be used
    // after such a key.
    EXPECT_FALSE(state.setup_wizard);
    ASSERT_TRUE(state.last_notice);
    EXPECT_EQ(state.last_notice->text, "setup is not finished \u2014 type /setup to go on");
    EXPECT_FALSE(state.setup_finished);
    // Done makes the session's levels the model's own and asks for the files to be written; the
    // loop then takes the accounts afresh.
    state.setup_wizard.emplace();
    // The selection is 0 in a fresh wizard, and row 0 of Extras is Done, so Enter gives Close with
    // byte 0 instead of the 1 that Esc gives.
    state.setup_wizard->page = SetupPage::Extras;
    EXPECT_TRUE(outcome_is(setup_wizard_keys(state, plain(KeyTag::Enter)), OUTCOME_SAVE_WITH_LEVELS));
    EXPECT_FALSE(state.setup_wizard);
    EXPECT_TRUE(state.setup_finished);
}

TEST(SetupWizardApply, LanguageSwitchesAtOnce)
{
    app::AppState state;
    state.setup_wizard.emplace();
    // The setting and the language of the running interface must change together; the setting
    // alone would not show until something applied it.
    setup_wizard_apply(state, act(SetupActionKind::Language, {}, {}, 1));
    EXPECT_EQ(state.settings.language, state::UiLanguage::Russian);
    EXPECT_EQ(state::ui_language(), state::UiLanguage::Russian);
    // Besides checking the way back, this leaves the process in English. ui_language() is shared
    // by the tests in one run, and others compare English text.
    setup_wizard_apply(state, act(SetupActionKind::Language, {}, {}, 0));
    EXPECT_EQ(state.settings.language, state::UiLanguage::English);
    EXPECT_EQ(state::ui_language(), state::UiLanguage::English);
}

TEST(SetupWizardApply, ModelTextThatDoesNotParseIsANotice)
{
    app::AppState state;
    state.setup_wizard.emplace();
    // An empty account and an empty model cannot name anything to switch to. The failure is shown
    // to the user as a notice, and no switch is asked for.
    const KeyOutcome out = setup_wizard_apply(state, act(SetupActionKind::TakeModel, "", ""));
    EXPECT_TRUE(outcome_is(out, OUTCOME_REDRAW));
    EXPECT_TRUE(state.last_notice);
}

// The check of a found sign-in is the guide's check of that account; "All providers…" opens the
// settings window just for the account form, at its provider list, and leaving the form goes
// back to the guide, which no longer waits.
TEST(SetupWizardApply, ChecksAskTheSignInAndRequestsOpenTheAccountForm)
{
    app::AppState state;
    state.setup_wizard = two_found();
    state.setup_wizard->selected = 0;
    KeyOutcome out = setup_wizard_keys(state, plain(KeyTag::Enter));
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"anthropic/work"}));
    // The outcome is moved in and must not be read afterwards. The effect keeps the account, and
    // its number marks the question as the guide's check, to tell it from other questions put to
    // an account.
    const app::AppEffect check = outcome_into_effect(state, {}, std::move(out));
    // Asserted, not expected: std::get on the wrong alternative would throw in the lines below.
    ASSERT_EQ(check.index(), app::EFFECT_ACCOUNT_ASK);
    EXPECT_EQ(std::get<app::EFFECT_ACCOUNT_ASK>(check).texts, (std::vector<std::string>{"anthropic/work"}));
    EXPECT_EQ(std::get<app::EFFECT_ACCOUNT_ASK>(check).numbers,
              (std::vector<int64_t>{app::ACCOUNT_ASK_SIGN_IN_CHECK}));
    EXPECT_EQ(state.setup_wizard->check_state, app::SETUP_CHECK_RUNNING);

    // Esc leaves the Checking page for the first page, where row 6 is "All providers…".
    setup_wizard_keys(state, plain(KeyTag::Esc));
    state.setup_wizard->selected = 6; // All providers…
    out = setup_wizard_keys(state, plain(KeyTag::Enter));
    EXPECT_TRUE(outcome_is(out, OUTCOME_RUN_PENDING_REQUEST));
    // From here until the form is left, the guide stays in the state behind the accounts window,
    // marked as waiting for it.
    EXPECT_TRUE(state.setup_wizard->waiting_answer);
    outcome_into_effect(state, {}, std::move(out));
    ASSERT_TRUE(state.accounts_window.open);
    // A pick that names no source: the refresh opens the form at its list.
    ASSERT_TRUE(state.models->sign_in_sources);
    // There are two layers to look at: the outer value says that a pick is waiting, the inner one
    // which provider it names. Here the pick is there but names none; a service chosen from the
    // guide's list fills the inner one.
    ASSERT_TRUE(state.models->sign_in_sources->pending_pick);
    EXPECT_FALSE(*state.models->sign_in_sources->pending_pick);
    // The form is built by the refresh, not by opening the window, so without this call
    // account_form stays empty. The environment given holds no variables.
    app::accounts_refresh(state, {}, {}, state::InjectedEnv());
    ASSERT_TRUE(state.accounts_window.account_form);
    EXPECT_FALSE(state.accounts_window.account_form->fields_stage);
    EXPECT_NE(state.accounts_window.account_form->origin, 2);
    EXPECT_TRUE(state.setup_wizard->waiting_answer);
    EXPECT_FALSE(state.setup_wizard->pending_request);
    // The window was opened just for this form, so Esc closes both at once instead of falling back
    // to the account list.
    accounts_window_keys(state, plain(KeyTag::Esc));
    EXPECT_FALSE(state.accounts_window.open);
    ASSERT_TRUE(state.setup_wizard);
    EXPECT_FALSE(state.setup_wizard->waiting_answer);
    EXPECT_EQ(state.setup_wizard->page, SetupPage::Have);

    // A plain key the page has no use for stays in the wizard; a modified one goes on.
    EXPECT_TRUE(outcome_is(setup_wizard_keys(state, {KeyCode::character('q'), console::MOD_NONE}), OUTCOME_NOTHING));
    EXPECT_TRUE(outcome_is(setup_wizard_keys(state, plain(KeyTag::Down, console::MOD_ALT)), OUTCOME_NOT_HANDLED));
    EXPECT_TRUE(paste_swallowed(state));
}

// A service the guide lists opens the form at that provider's fields: its button saves the key,
// Esc goes straight back to the guide.
TEST(SetupWizardApply, AServiceOfTheGuideOpensTheFormAtItsFields)
{
    app::AppState state;
    state.setup_wizard = two_found();
    // Stays valid through the test because the guide is kept while the form is open; only closing
    // or replacing it would end that.
    app::SetupWizardState& wizard = *state.setup_wizard;
    wizard.page = SetupPage::Services;
    wizard.service_kind = 1;
    wizard.selected = 0; // DeepSeek
    KeyOutcome out = setup_wizard_keys(state, plain(KeyTag::Enter));
    ASSERT_TRUE(outcome_is(out, OUTCOME_RUN_PENDING_REQUEST));
    outcome_into_effect(state, {}, std::move(out));
    // The window is open; the form waits for the accounts refresh that follows.
    EXPECT_TRUE(state.accounts_window.open);
    EXPECT_FALSE(state.accounts_window.account_form);
    ASSERT_TRUE(state.models->sign_in_sources);
    // The provider picked travels by name, and the refresh looks it up to open the form at its
    // fields.
    EXPECT_EQ(state.models->sign_in_sources->pending_pick, std::optional<std::string>("deepseek"));
    app::accounts_refresh(state, {}, {}, state::InjectedEnv());
    ASSERT_TRUE(state.accounts_window.account_form);
    const app::AccountForm& form = *state.accounts_window.account_form;
    EXPECT_TRUE(form.fields_stage);
    EXPECT_EQ(form.origin, 1);
    ASSERT_TRUE(app::account_form_provider(form));
    EXPECT_EQ(app::account_form_provider(form)->name, "deepseek");
    accounts_window_keys(state, plain(KeyTag::Esc));
    EXPECT_FALSE(state.accounts_window.open);
    // The guide stands on the page it was left on, so the user can pick another service.
    EXPECT_EQ(state.setup_wizard->page, SetupPage::Services);
    EXPECT_FALSE(state.setup_wizard->waiting_answer);
}

// The form left with an account (an own program's sign-in already there, a key saved, a sign-in
// done): the window closes and the guide checks that account.
TEST(SetupWizardApply, LeavingTheFormWithAnAccountChecksIt)
{
    app::AppState state;
    state.setup_wizard = two_found();
    state.setup_wizard->page = SetupPage::Services;
    // This and the open window are what a request from the guide leaves behind; setting them by
    // hand spares the test the steps before.
    state.setup_wizard->waiting_answer = true;
    state.accounts_window.open = true;
    const KeyOutcome out = accounts_leave_form(state, "claude-code");
    EXPECT_FALSE(state.accounts_window.open);
    EXPECT_TRUE(outcome_is(out, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"claude-code"}));
    const app::SetupWizardState& wizard = *state.setup_wizard;
    EXPECT_EQ(wizard.page, SetupPage::Checking);
    EXPECT_EQ(wizard.check_text, "claude-code");
    EXPECT_EQ(wizard.check_state, app::SETUP_CHECK_RUNNING);
    // Remembers the page the check started from, so that Esc on the Checking page knows where to
    // go back to.
    EXPECT_EQ(wizard.check_return, SetupPage::Services);
    EXPECT_FALSE(wizard.waiting_answer);
    // Try again replays the check.
    ASSERT_TRUE(wizard.last_action);
    EXPECT_EQ(wizard.last_action->kind, SetupActionKind::CheckSignIn);
}

TEST(SetupWizardApply, ClicksSelectThenActAsEnter)
{
    app::AppState state;
    state.setup_wizard = two_found();
    app::SetupWizardState& wizard = *state.setup_wizard;
    // Clicks are placed by the lines of the last drawing. Nothing is drawn in this test, so its
    // numbers are filled in by hand.
    wizard.drawn = true;
    wizard.first_line = 10; // border 10, title 11, rows from 12
    wizard.last_line = 23;
    wizard.list_height = 8;
    EXPECT_TRUE(outcome_is(setup_wizard_click(state, 11), OUTCOME_NOTHING));
    EXPECT_TRUE(outcome_is(setup_wizard_click(state, 17), OUTCOME_REDRAW));
    EXPECT_EQ(wizard.selected, 5u); // "Nothing yet"
    setup_wizard_click(state, 17);
    EXPECT_EQ(state.setup_wizard->page, SetupPage::Ways);
    EXPECT_TRUE(outcome_is(setup_wizard_click(state, 40), OUTCOME_NOTHING));
    // With no guide open the click is passed on. The reference taken above must not be used from
    // here on.
    state.setup_wizard.reset();
    EXPECT_TRUE(outcome_is(setup_wizard_click(state, 17), OUTCOME_NOT_HANDLED));
}

TEST(SetupWizardOpen, ListsWhatIsFoundAndTheProvidersByWay)
{
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "cfg");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the guide reads it.
    std::ofstream(dir.path() / "cfg" / "auth.json") << R"({"providers":{"openai/work":{"type":"api-key","key":"sk"}}})";
    // HOME points to a folder that is not created, which keeps the sign-ins of the machine running
    // the test out of the lists.
    const state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", (dir.path() / "cfg").string()},
                                  {"HOME", (dir.path() / "home").string()},
                                  {"DEEPSEEK_API_KEY", "x"}});
    app::AppState state;
    setup_wizard_open(state, env);
    ASSERT_TRUE(state.setup_wizard);
    const app::SetupWizardState& wizard = *state.setup_wizard;
    EXPECT_EQ(wizard.page, SetupPage::Have);
    // One sign-in comes from auth.json and one from the key variable, in that order. The second
    // shows its variable's name as the detail.
    ASSERT_EQ(wizard.found.size(), 2u);
    EXPECT_EQ(wizard.found[0].name, "openai/work");
    EXPECT_EQ(wizard.found[1], (app::SetupEntry{"deepseek", "DEEPSEEK_API_KEY", "deepseek"}));
    auto has = [](const std::vector<app::SetupEntry>& list, std::string_view name) {
        return std::any_of(list.begin(), list.end(), [&](const app::SetupEntry& e) { return e.name == name; });
    };
    EXPECT_TRUE(has(wizard.services[1], "deepseek"));
    // The programs page: the three programs the guide's row names, in the table's order.
    std::vector<std::string> programs;
    for (const app::SetupEntry& entry : wizard.services[2])
        programs.push_back(entry.name);
    EXPECT_EQ(programs, (std::vector<std::string>{"claude-code", "codex", "agy-cli"}));
    EXPECT_TRUE(has(wizard.services[0], "codex")) << "and ChatGPT's subscription";
    EXPECT_FALSE(has(wizard.services[0], "deepseek"));
    EXPECT_FALSE(wizard.language_from_env);
    // Only the variable counts here; the key stored in auth.json for openai/work does not.
    EXPECT_EQ(wizard.way_status[1], "keys in the environment: 1");

    setup_wizard_open(state, state::InjectedEnv(state::InjectedEnv::Vars{{"QUARNEL_LANG", "en"}}));
    EXPECT_TRUE(state.setup_wizard->language_from_env);
}

// The accounts changed while the guide was open (an accounts refresh, a form left with an
// account): its lists are made afresh from the machine as it is then, on the page it stands on.
TEST(SetupWizardOpen, ListsAreMadeAfreshAfterTheAccountsChanged)
{
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "cfg");
    const std::filesystem::path auth = dir.path() / "cfg" / "auth.json";
    std::ofstream(auth) << R"({"providers":{"openai/work":{"type":"api-key","key":"sk"},"zai":{"type":"api-key","key":"z"}}})";
    const state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", (dir.path() / "cfg").string()},
                                  {"HOME", (dir.path() / "home").string()}});
    app::AppState state;
    setup_wizard_open(state, env);
    // Held across the refreshes below, which must therefore change the wizard in place and keep
    // its page and selection.
    app::SetupWizardState& wizard = *state.setup_wizard;
    ASSERT_EQ(wizard.found.size(), 2u);
    wizard.selected = 7; // the language row, below two found sign-ins

    // Opening the stream empties the file first, so the zai account is gone from it.
    std::ofstream(auth) << R"({"providers":{"openai/work":{"type":"api-key","key":"sk"}}})";
    setup_wizard_lists_refresh(state, env);
    EXPECT_EQ(wizard.found.size(), 2u) << "nothing changed as far as the guide knows";

    // The accounts refresh does not rebuild the lists, it only marks them as due. The rebuild
    // happens at the next lists refresh, which clears the mark.
    app::accounts_refresh(state, {}, {}, state::InjectedEnv());
    EXPECT_TRUE(wizard.lists_due);
    setup_wizard_lists_refresh(state, env);
    EXPECT_FALSE(wizard.lists_due);
    ASSERT_EQ(wizard.found.size(), 1u);
    EXPECT_EQ(wizard.found[0].name, "openai/work");
    EXPECT_EQ(wizard.page, SetupPage::Have);
    // With one sign-in found the language row moves from 7 to 6, the last row, so the old
    // selection would point past the end.
    EXPECT_EQ(wizard.selected, 6u) << "kept within the page's rows";
    EXPECT_EQ(wizard.services[2].size(), 3u) << "the lists are made once, not added to";
}

TEST(SetupWizardOpen, SlashSetupOpensIt)
{
    app::AppState state;
    EXPECT_TRUE(slash_dispatch(state, "/setup").has_value());
    EXPECT_TRUE(state.setup_wizard);
    state.setup_wizard.reset();
    // The command takes no argument: with a word after it, the guide stays closed.
    slash_dispatch(state, "/setup now");
    EXPECT_FALSE(state.setup_wizard);
}

} // namespace setup_wizard_cases
} // namespace quarnel::keys
