// A model's card lines acted on as a person does: → on Effort steps the model's own effort in the
// settings, Enter on a role line gives the role, the ring order refuses a model outside the ring,
// Ctrl+X asks "remove" and y hands the removal on with the model's account and name; in Roles,
// → on a role a model holds opens its role part, whose "Take the role off" takes it.
#include "keys/settings_card_model_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/models_state.h"
#include "app/models/settings_card.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_window.h"
#include "keys/accounts_window_keys.h"
#include "keys/composites_editor.h"
#include "keys/settings_card_keys.h"

namespace quarnel::keys {
namespace settings_card_model_keys_cases {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return {KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return {KeyCode::character(c), mods}; }

// Models open on openai's list with m-two selected; the session runs on m-main.
app::AppState models_window()
{
    app::AppState state;
    state.term_rows = 40;
    state.content_width = 120;
    state.current_model = "m-main";
    state.current_account = "openai";
    accounts::CredentialSource source;
    source.address = "openai";
    state.models->credential_rows.push_back(source);
    accounts::CatalogAccount section;
    section.address = "openai";
    section.models = {"m-two"};
    state.models->catalog_accounts.push_back(section);
    state.models->list_states = {{"openai"}};
    app::ModelListResult list;
    list.models = {{"m-main", "default", 0}, {"m-two", "", 0}};
    app::app_model_list_change(state, std::move(list), "openai");
    app::settings_window_open(state, app::SETTINGS_MODELS);
    EXPECT_TRUE(app::accounts_window_select_key(state, "m-two@openai"));
    return state;
}

// The card's cursor on the first line of that kind (and role).
void cursor_to(app::AppState& state, app::CardLineKind kind, uint16_t role = 0)
{
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == kind && lines[i].role == role) {
            state.accounts_window.card_cursor = i;
            return;
        }
    ADD_FAILURE() << "no such card line";
}

bool notice_with(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(SettingsCardModelKeys, RightOnEffortStepsTheModelsOwnEffortAndEnterGivesARole)
{
    app::AppState state = models_window();
    (void)accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    cursor_to(state, app::CardLineKind::ModelEffort);
    ASSERT_TRUE(state.settings.model_efforts.empty());
    (void)accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_EQ(state.settings.model_efforts.size(), 1u) << "the step starts from the inherited level";
    EXPECT_EQ(state.settings.model_efforts[0].key, "m-two");
    const ai::EffortLevel stepped = state.settings.model_efforts[0].value;
    (void)accounts_window_keys(state, key(KeyTag::Left));
    EXPECT_NE(state.settings.model_efforts[0].value, stepped) << "← steps back";
    EXPECT_TRUE(state.accounts_window.card_focus) << "← on a setting steps it, it does not leave the card";

    cursor_to(state, app::CardLineKind::RoleLine, app::ROLE_CHECKER);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_EQ(state.settings.checker, "m-two@openai");
    cursor_to(state, app::CardLineKind::InTheRing);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"m-two@openai"}));
}

TEST(SettingsCardModelKeys, CtrlXAsksRemoveAndYHandsTheRemovalOn)
{
    app::AppState state = models_window();
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    ASSERT_TRUE(state.accounts_window.model_removal);
    (void)accounts_window_keys(state, ch(U'n'));
    EXPECT_FALSE(state.accounts_window.model_removal);
    EXPECT_EQ(state.accounts_window.status_line, "Cancelled; nothing removed");

    (void)accounts_window_keys(state, key(KeyTag::Right));
    cursor_to(state, app::CardLineKind::RemoveModel);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(state.accounts_window.model_removal);
    const KeyOutcome out = accounts_window_keys(state, ch(U'y'));
    ASSERT_TRUE(outcome_is(out, OUTCOME_DROP_MODEL));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"openai", "m-two"}));

    // A model with a role stays: the check says why, nothing is asked.
    state.settings.advisor = "m-two@openai";
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_FALSE(state.accounts_window.model_removal);
    EXPECT_TRUE(notice_with(state, "the model has a role: take it off in this panel, then drop it"));
}

TEST(SettingsCardModelKeys, TheRingOrderRefusesAModelOutsideTheRing)
{
    app::AppState state = models_window();
    state.settings.rotation = {"m-main@openai"};
    (void)accounts_window_keys(state, key(KeyTag::Right));
    const app::CardLine up{app::CardLineKind::RingMove, 1};
    const std::optional<SettingsAction> action = card_model_line_key(state, up, key(KeyTag::Enter));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->tag, SettingsActionKind::ShowMessage);
    EXPECT_EQ(action->text, "the model is not in the rotation: put it into the ring first");
}

TEST(SettingsCardModelKeys, InRolesRightOpensTheRolePartAndTakeTheRoleOffTakesIt)
{
    app::AppState state = models_window();
    state.settings.checker = "m-two@openai";
    app::settings_open_section(state, app::SETTINGS_ROLES);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == app::SettingsRowKind::Role && rows[i].sub == app::ROLE_CHECKER)
            app::settings_select(state, i);
    (void)accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ROLES) << "no role picker for a held role";
    cursor_to(state, app::CardLineKind::TakeRole, app::ROLE_CHECKER);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_FALSE(state.settings.checker);
    EXPECT_FALSE(state.accounts_window.card_focus);

    // "Give it to another model" opens the Models list for the role.
    state.settings.checker = "m-two@openai";
    (void)accounts_window_keys(state, key(KeyTag::Right));
    cursor_to(state, app::CardLineKind::GiveRole, app::ROLE_CHECKER);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.section, app::SETTINGS_MODELS);
    EXPECT_EQ(state.accounts_window.role_picker, std::optional<uint16_t>(app::ROLE_CHECKER));
}

TEST(SettingsCardModelKeys, InRolesEnterUsesTheHolderAndCtrlXInItsCardAsksForItsRemoval)
{
    app::AppState state = models_window();
    state.settings.checker = "m-two@openai";
    state.settings.rotation = {"m-main@openai", "m-two@openai"};
    app::settings_open_section(state, app::SETTINGS_ROLES);
    const auto select = [&](uint64_t sub) {
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == app::SettingsRowKind::Role && rows[i].sub == sub)
                app::settings_select(state, i);
    };
    // Enter on a held role is its card's "Use now": the session runs on the holder.
    const uint64_t member = uint64_t(1) << app::ROLE_ROW_MEMBER_SHIFT;
    const std::pair<uint64_t, std::string_view> holders[] = {
        {app::ROLE_CHECKER, "m-two@openai"}, {app::ROLE_ROTATION | member, "m-main@openai"},
        {app::ROLE_ROTATION | 2 * member, "m-two@openai"}};
    for (const auto& [sub, holder] : holders) {
        select(sub);
        const SettingsAction use = accounts_window_key(state, key(KeyTag::Enter));
        EXPECT_EQ(use.tag, SettingsActionKind::UseModel) << sub;
        EXPECT_EQ(use.text, holder) << sub;
        EXPECT_EQ(state.accounts_window.section, app::SETTINGS_ROLES);
    }
    // The ring's add row and a role nobody holds open the role picker.
    select(app::ROLE_ROTATION);
    (void)accounts_window_key(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.role_picker, std::optional<uint16_t>(app::ROLE_ROTATION));

    // Ctrl+X in a held role's card asks for its model's removal, which its role refuses.
    state.accounts_window.role_picker.reset();
    app::settings_open_section(state, app::SETTINGS_ROLES);
    select(app::ROLE_CHECKER);
    (void)accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    (void)accounts_window_keys(state, ch(U'x', MOD_CTRL));
    EXPECT_FALSE(state.accounts_window.model_removal);
    EXPECT_TRUE(notice_with(state, "the model has a role: take it off in this panel, then drop it"));
}

// The row's shortcut keys act from the model's card as from its row (in the card Ctrl+H is the
// advisor's too), also while a role is being given; each press gives the role, a second takes it.
TEST(SettingsCardModelKeys, TheShortcutKeysGiveTheRolesFromTheCard)
{
    using Held = std::function<bool(const state::Settings&)>;
    const auto holds = [](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), "m-two@openai") != list.end();
    };
    const std::pair<char32_t, Held> cases[] = {
        {U'h', [](const state::Settings& s) { return s.advisor == "m-two@openai"; }},
        {U'k', [](const state::Settings& s) { return s.advisor == "m-two@openai"; }},
        {U'a', [](const state::Settings& s) { return s.checker == "m-two@openai"; }},
        {U'e', [](const state::Settings& s) { return s.suggestions == "m-two@openai"; }},
        {U'n', [&](const state::Settings& s) { return holds(s.council); }},
        {U'r', [&](const state::Settings& s) { return holds(s.rotation); }},
    };
    for (const bool picker : {false, true}) {
        for (const auto& [letter, held] : cases) {
            app::AppState state = models_window();
            if (picker) {
                state.accounts_window.role_picker = app::ROLE_JUDGE;
                app::accounts_rows_rebuild(state);
                ASSERT_TRUE(app::accounts_window_select_key(state, "m-two@openai"));
            }
            (void)accounts_window_keys(state, key(KeyTag::Right));
            ASSERT_TRUE(state.accounts_window.card_focus) << char(letter);
            (void)accounts_window_keys(state, ch(letter, MOD_CTRL));
            EXPECT_TRUE(held(state.settings)) << "Ctrl+" << char(letter) << (picker ? " in the picker" : "");
            EXPECT_TRUE(state.accounts_window.card_focus) << char(letter);
            (void)accounts_window_keys(state, ch(letter, MOD_CTRL));
            EXPECT_FALSE(held(state.settings)) << "again Ctrl+" << char(letter);
        }
    }
    // From the row itself as well, while a role is being given.
    app::AppState picking = models_window();
    picking.accounts_window.role_picker = app::ROLE_JUDGE;
    app::accounts_rows_rebuild(picking);
    ASSERT_TRUE(app::accounts_window_select_key(picking, "m-two@openai"));
    (void)accounts_window_keys(picking, ch(U'k', MOD_CTRL));
    EXPECT_EQ(picking.settings.advisor, "m-two@openai");
    EXPECT_EQ(picking.accounts_window.role_picker, std::optional<uint16_t>(app::ROLE_JUDGE)) << "still giving the judge";

    // Ctrl+O crowns the model, which also puts it into the ring.
    app::AppState state = models_window();
    (void)accounts_window_keys(state, key(KeyTag::Right));
    (void)accounts_window_keys(state, ch(U'o', MOD_CTRL));
    EXPECT_EQ(state.settings.default_model, "m-two@openai");
    EXPECT_TRUE(holds(state.settings.rotation));
}

// A role key on an account's row, in its list or its card, says that roles go to models; Ctrl+N
// there still opens the new account form.
TEST(SettingsCardModelKeys, ARoleKeyOnAnAccountsRowSaysRolesGoToModels)
{
    app::AppState state = models_window();
    app::settings_open_section(state, app::SETTINGS_ACCOUNTS);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == app::SettingsRowKind::AccountEntry)
            app::settings_select(state, i);
    ASSERT_TRUE(app::settings_selected_account_entry(state));
    for (const bool card : {false, true}) {
        if (card) {
            ASSERT_TRUE(settings_card_focus(state));
        }
        for (const char32_t letter : std::u32string_view(card ? U"orkaeh" : U"orkae")) {
            const SettingsAction refused = accounts_window_key(state, ch(letter, MOD_CTRL));
            EXPECT_EQ(refused.tag, SettingsActionKind::ShowMessage) << char(letter) << (card ? " in the card" : "");
            EXPECT_EQ(refused.text, "this row is an account: walk down to one of its models") << char(letter);
        }
    }
    (void)accounts_window_key(state, ch(U'n', MOD_CTRL));
    EXPECT_TRUE(state.accounts_window.account_form);
    EXPECT_FALSE(state.settings.advisor);
}

// A composite's row of the Models list: Ctrl+K makes it the advisor in pools.toml's role map,
// written at once; the ring is refused with the composite message. In the role picker, Enter on it
// takes the judge the same way and leaves the picker; the ring is refused and the picker stays.
TEST(SettingsCardModelKeys, ACompositeTakesItsRolesIntoThePoolsAtOnce)
{
    const auto with_team = [] {
        app::AppState state = models_window();
        accounts::CompositeAccount team;
        team.name = "team";
        team.sources.push_back({"m-two", "openai", {}, std::nullopt, false});
        state.models->composites.push_back(team);
        composites_names_follow(state);
        app::accounts_rows_rebuild(state);
        return state;
    };
    const auto select_team = [](app::AppState& state) {
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == app::SettingsRowKind::Composite)
                app::settings_select(state, i);
        ASSERT_EQ(app::settings_rows(state)[*app::settings_selected(state)].kind, app::SettingsRowKind::Composite);
    };
    const std::string refusal = "a composite cannot take this role: only default, advisor, checker, suggester and judge";

    app::AppState state = with_team();
    state.settings.advisor = "m-two@openai";
    select_team(state);
    const SettingsAction advisor = accounts_window_key(state, ch(U'k', MOD_CTRL));
    ASSERT_EQ(advisor.tag, SettingsActionKind::SavePools);
    EXPECT_NE(advisor.text.find("advisor = \"team\""), std::string::npos) << advisor.text;
    EXPECT_FALSE(state.settings.advisor) << "a composite and a model never serve one role side by side";
    const SettingsAction ring = accounts_window_key(state, ch(U'r', MOD_CTRL));
    EXPECT_EQ(ring.tag, SettingsActionKind::ShowMessage);
    EXPECT_EQ(ring.text, refusal);

    app::AppState picking = with_team();
    picking.accounts_window.role_picker = app::ROLE_ROTATION;
    app::accounts_rows_rebuild(picking);
    select_team(picking);
    const SettingsAction refused = accounts_window_key(picking, key(KeyTag::Enter));
    EXPECT_EQ(refused.text, refusal);
    EXPECT_EQ(picking.accounts_window.role_picker, std::optional<uint16_t>(app::ROLE_ROTATION)) << "still open";
    picking.accounts_window.role_picker = app::ROLE_JUDGE;
    const SettingsAction judge = accounts_window_key(picking, key(KeyTag::Enter));
    ASSERT_EQ(judge.tag, SettingsActionKind::SavePools);
    EXPECT_NE(judge.text.find("judge = \"team\""), std::string::npos) << judge.text;
    EXPECT_FALSE(picking.accounts_window.role_picker);

    // The composite's own row in Composites takes them the same way.
    app::AppState grid = with_team();
    app::settings_open_section(grid, app::SETTINGS_COMPOSITES);
    const std::vector<app::SettingsRow> rows = app::settings_rows(grid);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == app::SettingsRowKind::CompositeEntry)
            app::settings_select(grid, i);
    ASSERT_EQ(app::settings_rows(grid)[*app::settings_selected(grid)].kind, app::SettingsRowKind::CompositeEntry);
    const SettingsAction checker = accounts_window_key(grid, ch(U'a', MOD_CTRL));
    ASSERT_EQ(checker.tag, SettingsActionKind::SavePools);
    EXPECT_NE(checker.text.find("checker = \"team\""), std::string::npos) << checker.text;
}

// Ctrl+↑ on a model outside the ring says so, from its row and from its card; in the ring with
// another model it moves it.
TEST(SettingsCardModelKeys, CtrlUpOutsideTheRingSaysSoFromTheRowAndTheCard)
{
    app::AppState state = models_window();
    state.settings.rotation = {"m-main@openai"};
    const KeyEvent up = key(KeyTag::Up, MOD_CTRL);
    SettingsAction refused = accounts_window_key(state, up);
    EXPECT_EQ(refused.tag, SettingsActionKind::ShowMessage);
    EXPECT_EQ(refused.text, "the model is not in the rotation: put it into the ring first");
    (void)accounts_window_keys(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    refused = accounts_window_key(state, up);
    EXPECT_EQ(refused.tag, SettingsActionKind::ShowMessage);
    EXPECT_EQ(refused.text, "the model is not in the rotation: put it into the ring first");

    state.settings.rotation = {"m-main@openai", "m-two@openai"};
    (void)accounts_window_keys(state, up);
    EXPECT_EQ(state.settings.rotation, (std::vector<std::string>{"m-two@openai", "m-main@openai"}));
    EXPECT_TRUE(state.accounts_window.card_focus);
}

// The checker's "    its effort" line comes with the role; → on it steps the checker's effort,
// not the model's own.
TEST(SettingsCardModelKeys, RightOnTheCheckersOwnEffortStepsIt)
{
    app::AppState state = models_window();
    (void)accounts_window_keys(state, key(KeyTag::Right));
    cursor_to(state, app::CardLineKind::RoleLine, app::ROLE_CHECKER);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_EQ(state.settings.checker, "m-two@openai");
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    const auto effort = std::find(lines.begin(), lines.end(), app::CardLine{app::CardLineKind::ModelEffort, 2});
    ASSERT_NE(effort, lines.end());
    EXPECT_EQ(app::card_line_label(*effort), "    its effort");
    state.accounts_window.card_cursor = size_t(effort - lines.begin());
    ASSERT_FALSE(state.settings.checker_effort);
    (void)accounts_window_keys(state, key(KeyTag::Right));
    EXPECT_TRUE(state.settings.checker_effort);
    EXPECT_TRUE(state.settings.model_efforts.empty()) << "the model's own effort stays as it was";
}

// A model found by a search carries its account's actions: its Name line names that account.
TEST(SettingsCardModelKeys, AFoundModelsNameLineNamesItsAccount)
{
    app::AppState state = models_window();
    state.models->filter = "m-t";
    app::accounts_rows_rebuild(state);
    ASSERT_TRUE(app::accounts_window_select_key(state, "m-two@openai"));
    (void)accounts_window_keys(state, key(KeyTag::Right));
    cursor_to(state, app::CardLineKind::AccountName);
    (void)accounts_window_keys(state, key(KeyTag::Enter));
    ASSERT_TRUE(state.accounts_window.account_name_input);
    for (const char32_t c : std::u32string_view(U"work"))
        (void)accounts_window_key(state, ch(c));
    const SettingsAction named = accounts_window_key(state, key(KeyTag::Enter));
    EXPECT_EQ(named.tag, SettingsActionKind::SetAccountName);
    EXPECT_EQ(named.text, "openai");
    EXPECT_EQ(named.optional_text, std::optional<std::string>("work"));
}

// In Roles a role held by a model belongs to that model's account: Ctrl+B asks its balance and
// Ctrl+G its catalog, from the list and from the role's card; a role nobody holds belongs to no
// account, so Ctrl+G explains and Ctrl+B does nothing.
TEST(SettingsCardModelKeys, InRolesTheBalanceAndCatalogKeysAskTheHoldersAccount)
{
    app::AppState state = models_window();
    state.settings.checker = "m-two@openai";
    app::settings_open_section(state, app::SETTINGS_ROLES);
    const auto select = [&](uint64_t sub) {
        const std::vector<app::SettingsRow> rows = app::settings_rows(state);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == app::SettingsRowKind::Role && rows[i].sub == sub)
                app::settings_select(state, i);
    };
    select(app::ROLE_CHECKER);
    ASSERT_NE(app::settings_row_account(state), nullptr);
    EXPECT_EQ(app::settings_row_account(state)->address, "openai");
    for (const bool card : {false, true}) {
        if (card) {
            (void)accounts_window_keys(state, key(KeyTag::Right));
            ASSERT_TRUE(state.accounts_window.card_focus);
        }
        const KeyOutcome balance = accounts_window_keys(state, ch(U'b', MOD_CTRL));
        EXPECT_TRUE(outcome_is(balance, OUTCOME_ASK_BALANCE)) << card;
        EXPECT_EQ(balance.texts, (std::vector<std::string>{"openai"})) << card;
        const KeyOutcome catalog = accounts_window_keys(state, ch(U'g', MOD_CTRL));
        EXPECT_TRUE(outcome_is(catalog, OUTCOME_ASK_CATALOG)) << card;
        EXPECT_EQ(catalog.texts, (std::vector<std::string>{"openai"})) << card;
    }
    state.accounts_window.card_focus = false;
    select(app::ROLE_JUDGE);
    EXPECT_EQ(app::settings_row_account(state), nullptr);
    EXPECT_EQ(accounts_window_key(state, ch(U'b', MOD_CTRL)).tag, SettingsActionKind::NotHandled);
    const SettingsAction refused = accounts_window_key(state, ch(U'g', MOD_CTRL));
    EXPECT_EQ(refused.tag, SettingsActionKind::ShowMessage);
    EXPECT_EQ(refused.text, "select an account or its model row to refresh its catalog");
}

} // namespace settings_card_model_keys_cases
} // namespace quarnel::keys
