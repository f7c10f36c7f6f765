// The settings window's Composites section edited with the keys a person uses, through the
// window's key map and action applier: naming a new composite, adding, moving and taking out
// sources, giving it the default role and removing it with the role entries that name it.

#include "keys/composites_editor.h"

#include <gtest/gtest.h>

#include <functional>

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pool_cooldowns.h"
#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "app/frame_state.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"
#include "keys/accounts_window_keys.h"
#include "tests/support/temp_dir.h"
#include "app/models/models_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::keys {
namespace composites_editor_cases {

using app::SettingsRow;
using app::SettingsRowKind;
using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;

KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return {KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return {KeyCode::character(c), mods}; }

app::AccountsModelRow model_row(std::string account, std::string model)
{
    app::AccountsModelRow row;
    row.account = std::move(account);
    row.model = std::move(model);
    row.reference = row.model + "@" + row.account;
    return row;
}

// The window open on Composites over the given pools, with models of two accounts.
app::AppState window_on(std::string_view pools_text)
{
    app::AppState state;
    state.current_model = "gpt-small";
    state.current_account = "openai";
    state.term_rows = 30;
    state.content_width = 100;
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    // The window's model list as the accounts' catalogs give it.
    state.models->accounts_models = {model_row("openai", "gpt-small"), model_row("openai", "team-large"),
                                    model_row("xai", "grok")};
    accounts::PoolsFile pools = accounts::pools_parse(pools_text, false);
    state.models->composites = std::move(pools.composites);
    state.models->pool_roles = std::move(pools.roles);
    return state;
}

KeyOutcome press(app::AppState& state, KeyEvent event) { return accounts_window_keys(state, event); }
void type(app::AppState& state, std::u32string_view text)
{
    for (const char32_t c : text)
        press(state, ch(c));
}

std::optional<SettingsRow> selected(const app::AppState& state)
{
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    const std::optional<size_t> at = app::settings_selected(state);
    return at ? std::optional<SettingsRow>(rows[*at]) : std::nullopt;
}
void select(app::AppState& state, SettingsRow row)
{
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    const auto found = std::find(rows.begin(), rows.end(), row);
    ASSERT_NE(found, rows.end());
    app::settings_select(state, size_t(found - rows.begin()));
}

// The text a SavePools outcome hands on, read back as pools.toml.
accounts::PoolsFile saved(const KeyOutcome& out)
{
    EXPECT_TRUE(outcome_is(out, OUTCOME_POOLS_CHANGED));
    return accounts::pools_parse(out.texts.empty() ? std::string() : out.texts[0], false);
}

TEST(CompositesEditor, ANewCompositeIsNamedAndSavedAndBadNamesAreRefused)
{
    app::AppState state = window_on("[composite.crew]\nsources = [\"xai = grok\"]\n");
    press(state, ch(U'n'));
    ASSERT_EQ(state.accounts_window.composite_input, app::COMPOSITE_INPUT_NEW);
    // Blanks and dots are not name characters; letters of any script are.
    type(state, U"t\u00E9am .x");
    EXPECT_EQ(state.accounts_window.edit_text, "t\u00E9amx");
    press(state, key(KeyTag::Backspace));
    KeyOutcome out = press(state, key(KeyTag::Enter));
    const accounts::PoolsFile pools = saved(out);
    ASSERT_EQ(pools.composites.size(), 2u);
    EXPECT_EQ(pools.composites[1].name, "t\u00E9am");
    EXPECT_EQ(pools.composites[1].policy, accounts::CompositePolicy::RoundRobin);
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeEntry, 1}));
    EXPECT_EQ(state.accounts_window.composite_input, app::COMPOSITE_INPUT_CLOSED);
    EXPECT_TRUE(state.accounts_window.status_line.starts_with("Composite created")) << state.accounts_window.status_line;

    // A taken name and an empty one keep the input open with what was typed.
    press(state, ch(U'n'));
    type(state, U"crew");
    out = press(state, key(KeyTag::Enter));
    EXPECT_FALSE(outcome_is(out, OUTCOME_POOLS_CHANGED));
    EXPECT_EQ(state.accounts_window.status_line, "another composite has that name");
    EXPECT_EQ(state.accounts_window.edit_text, "crew");
    press(state, ch(U'u', MOD_CTRL));
    press(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.status_line, "a composite needs a name");
    // Thirty-two characters at most.
    type(state, std::u32string(40, U'a'));
    EXPECT_EQ(state.accounts_window.edit_text, std::string(32, 'a'));
    press(state, key(KeyTag::Esc));
    EXPECT_EQ(state.accounts_window.composite_input, app::COMPOSITE_INPUT_CLOSED);
    EXPECT_EQ(state.models->composites.size(), 2u);

    // Renaming a composite to its own name is accepted.
    select(state, {SettingsRowKind::CompositeEntry, 0});
    press(state, {KeyCode::function(2), MOD_NONE});
    ASSERT_EQ(state.accounts_window.composite_input, app::COMPOSITE_INPUT_RENAME);
    EXPECT_EQ(state.accounts_window.edit_text, "crew");
    EXPECT_EQ(saved(press(state, key(KeyTag::Enter))).composites[0].name, "crew");
}

// With no composites the section says so, and Enter names the first one.
TEST(CompositesEditor, AnEmptySectionOffersTheNewComposite)
{
    app::AppState state = window_on("");
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    EXPECT_EQ(app::settings_rows(state), (std::vector<SettingsRow>{{SettingsRowKind::NoComposites, 0},
                                                                   {SettingsRowKind::NewComposite, 0}}));
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::NewComposite, 0}));
    press(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.composite_input, app::COMPOSITE_INPUT_NEW);
}

TEST(CompositesEditor, SourcesAreAddedWithAModelMovedAndTakenOut)
{
    app::AppState state = window_on("[composite.team]\nsources = []\n");
    const std::vector<std::string> sources = app::settings_composite_sources(state);
    ASSERT_EQ(sources, (std::vector<std::string>{"openai", "xai"}));
    // The model whose id holds the composite's name is taken before the account's first.
    select(state, {SettingsRowKind::CompositeOffer, 0});
    accounts::PoolsFile pools = saved(press(state, key(KeyTag::Enter)));
    ASSERT_EQ(pools.composites[0].sources.size(), 1u);
    EXPECT_EQ(pools.composites[0].sources[0].account, "openai");
    EXPECT_EQ(pools.composites[0].sources[0].model, "team-large");
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeSource, 0}));

    select(state, {SettingsRowKind::CompositeOffer, 1});
    pools = saved(press(state, key(KeyTag::Right)));
    ASSERT_EQ(pools.composites[0].sources.size(), 2u);
    EXPECT_EQ(pools.composites[0].sources[1].model, "grok");

    // The first source cannot move up; the second moves up and takes the first place.
    select(state, {SettingsRowKind::CompositeSource, 0});
    press(state, key(KeyTag::Up, MOD_CTRL));
    EXPECT_EQ(state.accounts_window.status_line, "only an account or a source moves, and not past the end of its list");
    select(state, {SettingsRowKind::CompositeSource, 1});
    pools = saved(press(state, key(KeyTag::Up, MOD_CTRL)));
    EXPECT_EQ(pools.composites[0].sources[0].account, "xai");
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeSource, 0}));

    // The model is typed over: "@" and blanks cannot be typed.
    press(state, ch(U'e'));
    ASSERT_EQ(state.accounts_window.composite_input, app::COMPOSITE_INPUT_SOURCE_MODEL);
    EXPECT_EQ(state.accounts_window.edit_text, "grok");
    type(state, U"-2 @x");
    pools = saved(press(state, key(KeyTag::Enter)));
    EXPECT_EQ(pools.composites[0].sources[0].model, "grok-2x");

    // Enter on a member takes it out; its source is offered again.
    pools = saved(press(state, key(KeyTag::Enter)));
    ASSERT_EQ(pools.composites[0].sources.size(), 1u);
    EXPECT_EQ(pools.composites[0].sources[0].account, "openai");
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeOffer, 1}));
}

TEST(CompositesEditor, DelegatedAgyCliIsNotMixedWithNativePrimarySources)
{
    app::AppState state = window_on("[composite.team]\nsources = [\"agy-cli = gem\"]\n");
    const std::vector<std::string> sources = app::settings_composite_sources(state);
    const auto openai = std::find(sources.begin(), sources.end(), "openai");
    ASSERT_NE(openai, sources.end());
    select(state, {SettingsRowKind::CompositeOffer, uint64_t(openai - sources.begin())});
    press(state, key(KeyTag::Enter));
    EXPECT_TRUE(state.accounts_window.status_line.starts_with("delegated agy-cli cannot be mixed"))
        << state.accounts_window.status_line;
    EXPECT_EQ(state.models->composites[0].sources.size(), 1u);
}

// The default role given with Ctrl+D, then the removal: every role entry naming the composite
// goes, however its holder text is written ("❖ NAME", blanks around it), others stay.
TEST(CompositesEditor, RemovingACompositeDropsEveryRoleEntryThatNamesIt)
{
    app::AppState state = window_on("[composite.team]\nsources = [\"xai = grok\"]\n"
                                    "[composite.crew]\nsources = [\"xai = grok\"]\n"
                                    "[roles]\nadvisor = \"\xE2\x9D\x96 team\"\nchecker = \" team \"\njudge = \"crew\"\n");
    ASSERT_EQ(state.models->pool_roles.size(), 3u);
    select(state, {SettingsRowKind::CompositeEntry, 0});
    accounts::PoolsFile pools = saved(press(state, ch(U'd', MOD_CTRL)));
    ASSERT_EQ(pools.roles.size(), 4u);
    EXPECT_EQ(pools.roles[3], (accounts::RoleBinding{"default", "team"}));
    // Roles shows the composites that hold them, whichever way the holder is written.
    EXPECT_EQ(app::settings_role_holder(state, app::ROLE_DEFAULT), "\u2756 team");
    EXPECT_EQ(app::settings_role_holder(state, app::ROLE_ADVISOR), "\u2756 team");
    EXPECT_EQ(app::settings_role_holder(state, app::ROLE_JUDGE), "\u2756 crew");

    // Any key but the confirming ones answers no.
    press(state, ch(U'x', MOD_CTRL));
    ASSERT_EQ(state.accounts_window.composite_removal, "team");
    press(state, ch(U'q'));
    EXPECT_EQ(state.accounts_window.status_line, "Cancelled; nothing removed");
    EXPECT_EQ(state.models->composites.size(), 2u);

    press(state, ch(U'x', MOD_CTRL));
    pools = saved(press(state, ch(U'y')));
    ASSERT_EQ(pools.composites.size(), 1u);
    EXPECT_EQ(pools.composites[0].name, "crew");
    EXPECT_EQ(pools.roles, (std::vector<accounts::RoleBinding>{{"judge", "crew"}}));
    EXPECT_EQ(state.models->pool_roles, pools.roles);
    EXPECT_EQ(app::settings_role_holder(state, app::ROLE_ADVISOR), "");
}

// A hand-written file may hold two composites of one name: the removal asked on the second
// takes the second away, and the role entry keeps naming the one of that name that is left.
TEST(CompositesEditor, RemovingOneOfTwoCompositesOfANameTakesTheOneAskedAbout)
{
    for (const size_t asked : {size_t(0), size_t(1)}) {
        app::AppState state = window_on("[composite.x]\npolicy = \"sticky\"\nsources = [\"xai = grok\"]\n"
                                        "[composite.x]\npolicy = \"least-used\"\nsources = [\"openai = team-large\"]\n"
                                        "[roles]\nadvisor = \"x\"\n");
        ASSERT_EQ(state.models->composites.size(), 2u);
        select(state, {SettingsRowKind::CompositeEntry, asked});
        press(state, ch(U'x', MOD_CTRL));
        ASSERT_EQ(state.accounts_window.composite_removal, "x");
        const accounts::PoolsFile pools = saved(press(state, ch(U'y')));
        ASSERT_EQ(pools.composites.size(), 1u) << asked;
        EXPECT_EQ(pools.composites[0].policy,
                  asked == 0 ? accounts::CompositePolicy::LeastUsed : accounts::CompositePolicy::Sticky)
            << "the composite asked about is the one removed: " << asked;
        EXPECT_EQ(pools.roles, (std::vector<accounts::RoleBinding>{{"advisor", "x"}})) << asked;
    }
}

TEST(CompositesEditor, HolderTextsAreComparedWithoutTheSignAndBlanks)
{
    EXPECT_TRUE(accounts::role_holder_names("\xE2\x9D\x96 team", "team"));
    EXPECT_TRUE(accounts::role_holder_names("  team ", "team"));
    EXPECT_FALSE(accounts::role_holder_names("\xE2\x9C\x96 team", "team")) << "U+2716 is not the composite sign";
    EXPECT_FALSE(accounts::role_holder_names("Team", "team"));
    // A rename carries every entry that names the composite along.
    std::vector<accounts::CompositeAccount> composites = {{"team", {}}};
    std::vector<accounts::RoleBinding> roles = {{"advisor", "\xE2\x9D\x96 team"}, {"judge", "other"}};
    accounts::composite_rename(composites, roles, 0, "crew");
    EXPECT_EQ(roles[0].composite, "crew");
    EXPECT_EQ(roles[1].composite, "other");
}

// The grid's keys: Up and Down stay in a composite's column and go to "+ new composite" past
// either end (and from it back into the column); Tab and Shift+Tab go round the columns, each
// taken up at the row it was left on; Home and End go to the column's ends.
TEST(CompositesEditor, TheGridKeysMoveInsideAColumnAndFromColumnToColumn)
{
    app::AppState state = window_on("[composite.a]\nsources = [\"openai = gpt-small\"]\n"
                                    "[composite.b]\nsources = [\"xai = grok\"]\n");
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    const std::vector<app::CompositeColumn> columns = app::settings_composite_columns(rows);
    // a: its row, its source, "+ another openai", "[ ] xai"; b: its row, its source,
    // "+ another xai", "[ ] openai"; then "+ new composite".
    ASSERT_EQ(columns, (std::vector<app::CompositeColumn>{{0, 4}, {4, 8}}));
    ASSERT_EQ(rows.size(), 9u);
    const auto at = [&state] { return app::settings_selected(state).value_or(99); };
    ASSERT_EQ(at(), 0u);
    struct Step {
        KeyEvent key;
        size_t row;
    };
    const KeyEvent back_tab{KeyCode::plain(KeyTag::Tab), console::MOD_SHIFT};
    const Step steps[] = {
        {key(KeyTag::Down), 1}, {key(KeyTag::Down), 2}, {key(KeyTag::Down), 3},
        {key(KeyTag::Down), 8}, // past the column's end: "+ new composite"
        {key(KeyTag::Down), 0}, // and back to the column's top
        {key(KeyTag::Up), 8},   {key(KeyTag::Up), 3},   {key(KeyTag::Tab), 4},
        {key(KeyTag::Down), 5}, {back_tab, 3},          // a, at the row it was left on
        {key(KeyTag::Tab), 5},  {key(KeyTag::End), 7},  {key(KeyTag::Home), 4},
        {key(KeyTag::Tab), 3},  // round to a again
        {back_tab, 4},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        press(state, steps[i].key);
        EXPECT_EQ(at(), steps[i].row) << "step " << i;
    }
    // A row selected otherwise (an edit, a click) makes its column the current one: from b's
    // last row Down goes to "+ new composite" and Down again to b's top.
    select(state, {SettingsRowKind::CompositeOffer, uint64_t(1) << 32});
    ASSERT_EQ(at(), 7u);
    press(state, key(KeyTag::Down));
    EXPECT_EQ(at(), 8u);
    EXPECT_EQ(state.accounts_window.composite_column, 1u);
    press(state, key(KeyTag::Down));
    EXPECT_EQ(at(), 4u);
}

// Clicks on the grid: a row under the click in its column is selected, a second click acts as
// Enter; the rule's halves bring a hidden column into view; the last line is "+ new composite".
TEST(CompositesEditor, AClickOnTheGridSelectsTheRowInItsColumn)
{
    std::string text;
    for (int i = 1; i <= 4; ++i)
        text += "[composite.c" + std::to_string(i) + "]\nsources = [\"xai = grok\"]\n";
    app::AppState state = window_on(text);
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    state.frame->window_top = 4;
    state.accounts_window.height = 20; // 15 body lines: the rule on line 13, "+ new" on 14
    // 100 columns: the rail, a page of 80 from column 18, two columns of 40 and 39.
    const auto click = [&](uint64_t line, uint16_t column) { return accounts_window_click(state, uint16_t(5 + line), column); };
    click(1, 18 + 41 + 2); // the second column's second row: c2's source
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeSource, uint64_t(1) << 32}));
    EXPECT_EQ(state.accounts_window.composite_column, 1u);
    // Again: Enter takes the source out.
    EXPECT_TRUE(outcome_is(click(1, 18 + 41 + 2), OUTCOME_POOLS_CHANGED));
    EXPECT_TRUE(state.models->composites[1].sources.empty());
    // The rule's right half scrolls one column on, the left half back.
    click(13, 18 + 60);
    EXPECT_EQ(state.accounts_window.column_scroll, 1u);
    click(0, 18 + 3);
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeEntry, 1}));
    click(13, 18 + 3);
    EXPECT_EQ(state.accounts_window.column_scroll, 0u);
    click(14, 40);
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::NewComposite, 0}));
}

// A composite's card: Right opens it on its first line; Left and Right step the policy, the
// effort, the switch and its threshold, Enter gives the start role and duplicates; each edit
// hands the whole pools text on.
TEST(CompositesEditor, TheCompositesCardStepsItsSettingsAndActs)
{
    app::AppState state = window_on("[composite.a]\nsources = [\"openai = gpt-small\"]\nswitch_at = 60\n");
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    ASSERT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeEntry, 0}));
    press(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    std::vector<app::CardLineKind> kinds;
    for (const app::CardLine& line : app::settings_card_lines(state))
        kinds.push_back(line.kind);
    using K = app::CardLineKind;
    EXPECT_EQ(kinds, (std::vector<K>{K::Heading, K::UseNow, K::Policy, K::Effort, K::Switch, K::SwitchAt, K::Rename,
                                     K::Duplicate, K::StartHere, K::Delete}));
    EXPECT_EQ(state.accounts_window.card_cursor, 1u);
    press(state, key(KeyTag::Down));
    struct Step {
        KeyEvent key;
        std::function<void(const accounts::CompositeAccount&)> check;
    };
    const KeyEvent down = key(KeyTag::Down);
    const Step steps[] = {
        {key(KeyTag::Right), [](const auto& c) { EXPECT_EQ(c.policy, accounts::CompositePolicy::LeastUsed); }},
        {key(KeyTag::Right), [](const auto& c) { EXPECT_EQ(c.policy, accounts::CompositePolicy::Sticky); }},
        {key(KeyTag::Left), [](const auto& c) { EXPECT_EQ(c.policy, accounts::CompositePolicy::LeastUsed); }},
        {down, nullptr},
        {key(KeyTag::Right), [](const auto& c) { EXPECT_EQ(c.effort, "low"); }},
        {key(KeyTag::Left), [](const auto& c) { EXPECT_EQ(c.effort, std::nullopt); }},
        {key(KeyTag::Left), [](const auto& c) { EXPECT_EQ(c.effort, "max"); }},
        {down, nullptr},
        {key(KeyTag::Right), [](const auto& c) { EXPECT_EQ(c.switch_mode, accounts::SwitchMode::Auto); }},
        {key(KeyTag::Left), [](const auto& c) { EXPECT_EQ(c.switch_mode, accounts::SwitchMode::Inherit); }},
        {key(KeyTag::Left), [](const auto& c) { EXPECT_EQ(c.switch_mode, accounts::SwitchMode::Off); }},
        {down, nullptr},
        // 60 is none of the steps: it counts as not set.
        {key(KeyTag::Right), [](const auto& c) { EXPECT_EQ(c.switch_at, std::optional<uint8_t>(70)); }},
        {key(KeyTag::Left), [](const auto& c) { EXPECT_EQ(c.switch_at, std::nullopt); }},
        {key(KeyTag::Left), [](const auto& c) { EXPECT_EQ(c.switch_at, std::optional<uint8_t>(95)); }},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const KeyOutcome out = press(state, steps[i].key);
        if (!steps[i].check)
            continue;
        const accounts::PoolsFile pools = saved(out);
        ASSERT_EQ(pools.composites.size(), 1u) << "step " << i;
        steps[i].check(pools.composites[0]);
    }
    // Down past "Rename" and "Duplicate" to "★ Start sessions here": Enter gives it the start role.
    for (int i = 0; i < 3; ++i)
        press(state, key(KeyTag::Down));
    EXPECT_EQ(saved(press(state, key(KeyTag::Enter))).roles,
              (std::vector<accounts::RoleBinding>{{"default", "a"}}));
    // Up to "Duplicate the composite": the copy stands after it and is selected.
    press(state, key(KeyTag::Up));
    const accounts::PoolsFile pools = saved(press(state, key(KeyTag::Enter)));
    ASSERT_EQ(pools.composites.size(), 2u);
    EXPECT_EQ(pools.composites[1].name, "a-copy");
    EXPECT_EQ(pools.composites[1].switch_at, std::optional<uint8_t>(95));
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeEntry, 1}));
    EXPECT_EQ(state.accounts_window.status_line, "duplicated composite as `a-copy`");
}

// The composite's shortcuts stand while its card has the focus: Ctrl+T steps the effort, Ctrl+D
// makes it the start, Ctrl+X asks to delete it.
TEST(CompositesEditor, TheSectionsShortcutsStandInTheCard)
{
    app::AppState state = window_on("[composite.a]\nsources = [\"openai = gpt-small\"]\n");
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    ASSERT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeEntry, 0}));
    press(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    EXPECT_EQ(saved(press(state, ch(U't', MOD_CTRL))).composites[0].effort, "low");
    EXPECT_EQ(saved(press(state, ch(U'd', MOD_CTRL))).roles, (std::vector<accounts::RoleBinding>{{"default", "a"}}));
    press(state, ch(U'x', MOD_CTRL));
    EXPECT_EQ(state.accounts_window.composite_removal, "a");
    EXPECT_TRUE(saved(press(state, ch(U'y'))).composites.empty());

    app::AppState source = window_on("[composite.a]\nsources = [\"openai = gpt-small\"]\n");
    app::settings_open_section(source, app::SETTINGS_COMPOSITES);
    select(source, {SettingsRowKind::CompositeSource, 0});
    press(source, key(KeyTag::Right));
    ASSERT_TRUE(source.accounts_window.card_focus);
    const accounts::PoolsFile pools = saved(press(source, ch(U't', MOD_CTRL)));
    ASSERT_EQ(pools.composites[0].sources.size(), 1u);
    EXPECT_EQ(pools.composites[0].sources[0].effort, "low");
}

// A member source's card: its place in the order, its model typed over, its reserve mark.
TEST(CompositesEditor, ASourcesCardMovesItAndMarksItReserve)
{
    app::AppState state = window_on("[composite.a]\nsources = [\"openai = gpt-small\", \"xai = grok\"]\n");
    select(state, {SettingsRowKind::CompositeSource, 1});
    press(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    using K = app::CardLineKind;
    std::vector<K> kinds;
    for (const app::CardLine& line : app::settings_card_lines(state))
        kinds.push_back(line.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::Heading, K::InComposite, K::SourceModel, K::Effort, K::Reserve, K::OrderMove,
                                     K::OrderMove}));
    // "↑ earlier in the order", the last line but one: xai goes first.
    press(state, key(KeyTag::Up));
    press(state, key(KeyTag::Up));
    accounts::PoolsFile pools = saved(press(state, key(KeyTag::Enter)));
    EXPECT_EQ(pools.composites[0].sources[0].account, "xai");
    EXPECT_EQ(selected(state), (SettingsRow{SettingsRowKind::CompositeSource, 0}));
    // Its reserve mark, above the order lines.
    press(state, key(KeyTag::Right));
    for (int i = 0; i < 3; ++i)
        press(state, key(KeyTag::Up));
    pools = saved(press(state, key(KeyTag::Enter)));
    EXPECT_TRUE(pools.composites[0].sources[0].reserve);
    // "Model": Right and Left go round the models that serve the source, the one it had first.
    press(state, key(KeyTag::Up));
    press(state, key(KeyTag::Up));
    EXPECT_EQ(saved(press(state, key(KeyTag::Right))).composites[0].sources[0].model, "grok");
    state.models->accounts_models.push_back(model_row("xai", "grok-mini"));
    EXPECT_EQ(saved(press(state, key(KeyTag::Right))).composites[0].sources[0].model, "grok-mini");
    EXPECT_EQ(saved(press(state, key(KeyTag::Right))).composites[0].sources[0].model, "grok");
    EXPECT_EQ(saved(press(state, key(KeyTag::Left))).composites[0].sources[0].model, "grok-mini");
    press(state, key(KeyTag::Left));
    // Enter opens the model's input on the list.
    press(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.composite_input, app::COMPOSITE_INPUT_SOURCE_MODEL);
    EXPECT_EQ(state.accounts_window.edit_text, "grok");
    EXPECT_FALSE(state.accounts_window.card_focus);
}

// A source whose provider has several accounts lists them under it: Enter takes one in or out
// (never its last one), Ctrl+Up moves one earlier with the list written out; the account's card
// has the order lines while it is in a list of two, and "Clear pause" while a pause covers the
// source's model.
TEST(CompositesEditor, ASourcesAccountsAreTakenInAndOutMovedAndUnpaused)
{
    quarnel::test::limit_registry_reset();
    app::AppState state = window_on("[composite.crew]\nsources = [\"openai = gpt-small\", \"xai = grok\"]\n");
    for (std::string_view name : {"openai/a", "openai/b", "xai"}) {
        accounts::CredentialSource row;
        row.address = std::string(name);
        state.models->credential_rows.push_back(row);
    }
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    const SettingsRow a{SettingsRowKind::CompositeMemberAccount, app::member_account_sub(0, 0, 0)};
    const SettingsRow b{SettingsRowKind::CompositeMemberAccount, app::member_account_sub(0, 0, 1)};
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    ASSERT_GE(rows.size(), 5u);
    // xai has one account: its source lists none.
    const std::vector<SettingsRow> expected = {{SettingsRowKind::CompositeEntry, 0},
                                               {SettingsRowKind::CompositeSource, 0},
                                               a,
                                               b,
                                               {SettingsRowKind::CompositeSource, 1}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(rows[i] == expected[i]) << i << ": " << int(rows[i].kind) << " " << rows[i].sub << " vs "
                                            << int(expected[i].kind) << " " << expected[i].sub;

    // b out: the source's list is written; a, its last, stays.
    select(state, b);
    EXPECT_EQ(saved(press(state, key(KeyTag::Enter))).composites[0].sources[0].accounts,
              std::vector<std::string>{"openai/a"});
    EXPECT_EQ(selected(state), b) << "the account offered again stays under its source";
    select(state, a);
    EXPECT_FALSE(outcome_is(press(state, key(KeyTag::Enter)), OUTCOME_POOLS_CHANGED));
    EXPECT_EQ(state.accounts_window.status_line, "a source keeps one account at least: take the source itself out");
    // b in again, at the end; then Ctrl+Up puts it first.
    select(state, b);
    EXPECT_EQ(saved(press(state, key(KeyTag::Enter))).composites[0].sources[0].accounts,
              (std::vector<std::string>{"openai/a", "openai/b"}));
    EXPECT_EQ(saved(press(state, key(KeyTag::Up, MOD_CTRL))).composites[0].sources[0].accounts,
              (std::vector<std::string>{"openai/b", "openai/a"}));
    EXPECT_EQ(selected(state), b);
    EXPECT_FALSE(outcome_is(press(state, key(KeyTag::Up, MOD_CTRL)), OUTCOME_POOLS_CHANGED));
    EXPECT_EQ(state.accounts_window.status_line, "only an account or a source moves, and not past the end of its list");

    // A pause on a for the source's model: its card offers to clear it; the registry and the shared
    // file (what other sessions and the next start read) both forget it.
    test::TempDir state_dir;
    accounts::pool_cooldowns_load(state_dir.path(), 1'800'000'000);
    accounts::limit_registry_record_window("openai/a", "gpt-small", accounts::WindowKind::Busy, 1'800'000'000);
    accounts::limit_registry_record_hit("openai/a", "", 1'800'003'600, 1'800'000'000);
    const auto file_accounts = [&] {
        std::vector<std::string> names;
        const accounts::CooldownFile file = accounts::pool_cooldowns_read(state_dir.path() / "pool-cooldowns");
        for (const accounts::CooldownLimit& limit : file.limits)
            names.push_back(limit.account);
        for (const accounts::CooldownWindow& window : file.windows)
            names.push_back(window.account);
        return names;
    };
    ASSERT_EQ(file_accounts(), (std::vector<std::string>{"openai/a", "openai/a"}));
    state.accounts_window.usage_at = 1'800'000'000;
    using K = app::CardLineKind;
    const auto card_kinds = [&] {
        std::vector<K> kinds;
        for (const app::CardLine& line : app::settings_card_lines(state))
            kinds.push_back(line.kind);
        return kinds;
    };
    // Then what the account itself offers: its balance, its own name, its sign-out, where its key
    // comes from, and when its usage was asked ("never" here).
    select(state, a);
    EXPECT_EQ(card_kinds(), (std::vector<K>{K::Heading, K::InComposite, K::OrderMove, K::OrderMove, K::ClearPause,
                                            K::CheckBalance, K::AccountName, K::SignOut, K::Field, K::Field}));
    select(state, b);
    EXPECT_EQ(card_kinds(), (std::vector<K>{K::Heading, K::InComposite, K::OrderMove, K::OrderMove, K::CheckBalance,
                                            K::AccountName, K::SignOut, K::Field, K::Field}));
    ASSERT_NE(app::settings_selected_account_entry(state), nullptr);
    EXPECT_EQ(app::settings_selected_account_entry(state)->address, "openai/b");
    select(state, a);
    press(state, key(KeyTag::Right));
    ASSERT_TRUE(state.accounts_window.card_focus);
    for (int i = 0; i < 3; ++i) // past the two order lines to "Clear pause"
        press(state, key(KeyTag::Down));
    press(state, key(KeyTag::Enter));
    EXPECT_EQ(state.accounts_window.status_line, "cleared pause on openai/a");
    EXPECT_FALSE(accounts::limit_registry_window_kind("openai/a", "gpt-small", 1'800'000'000).first);
    EXPECT_EQ(file_accounts(), std::vector<std::string>{});
    {
        const std::lock_guard hold(accounts::pool_cooldowns_mutex());
        accounts::pool_cooldowns_path_locked().reset();
    }
    EXPECT_EQ(card_kinds(), (std::vector<K>{K::Heading, K::InComposite, K::OrderMove, K::OrderMove, K::CheckBalance,
                                            K::AccountName, K::SignOut, K::Field, K::Field}));
    // The cursor stays at its place, now "Check the balance": it asks for this account's balance.
    const KeyOutcome balance = press(state, key(KeyTag::Enter));
    EXPECT_TRUE(outcome_is(balance, OUTCOME_ASK_BALANCE));
    EXPECT_EQ(balance.texts, std::vector<std::string>{"openai/a"});
    quarnel::test::limit_registry_reset();
}

// e and F2: a source's model, the composite's name, or on a source's account the account's own
// name in its card; a source only offered has none of them. From the card F2 does the same.
TEST(CompositesEditor, EAndF2EditWhatTheRowNames)
{
    app::AppState state = window_on("[composite.crew]\nsources = [\"openai = gpt-small\"]\n");
    for (std::string_view name : {"openai/a", "openai/b"}) {
        accounts::CredentialSource row;
        row.address = std::string(name);
        state.models->credential_rows.push_back(row);
    }
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    app::SettingsWindow& window = state.accounts_window;
    const KeyEvent f2{KeyCode::function(2), MOD_NONE};

    select(state, {SettingsRowKind::CompositeSource, 0});
    press(state, ch(U'e'));
    EXPECT_EQ(window.composite_input, app::COMPOSITE_INPUT_SOURCE_MODEL);
    EXPECT_EQ(window.edit_text, "gpt-small");
    press(state, key(KeyTag::Esc));

    select(state, {SettingsRowKind::CompositeEntry, 0});
    press(state, f2);
    EXPECT_EQ(window.composite_input, app::COMPOSITE_INPUT_RENAME);
    EXPECT_EQ(window.edit_text, "crew");
    press(state, key(KeyTag::Esc));

    select(state, {SettingsRowKind::CompositeMemberAccount, app::member_account_sub(0, 0, 1)});
    press(state, ch(U'e'));
    EXPECT_EQ(window.composite_input, app::COMPOSITE_INPUT_CLOSED) << "not the composite's name";
    EXPECT_TRUE(window.account_name_input);
    EXPECT_TRUE(window.card_focus);
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    ASSERT_LT(window.card_cursor, lines.size());
    EXPECT_EQ(lines[window.card_cursor].kind, app::CardLineKind::AccountName);
    press(state, key(KeyTag::Esc));
    EXPECT_FALSE(window.account_name_input);

    // From the composite's card F2 renames the composite too.
    select(state, {SettingsRowKind::CompositeEntry, 0});
    press(state, key(KeyTag::Right));
    ASSERT_TRUE(window.card_focus);
    press(state, f2);
    EXPECT_EQ(window.composite_input, app::COMPOSITE_INPUT_RENAME);
    EXPECT_FALSE(window.card_focus);
    press(state, key(KeyTag::Esc));

    // An offered source: nothing to edit.
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    const auto offer = std::find_if(rows.begin(), rows.end(),
                                    [](const SettingsRow& row) { return row.kind == SettingsRowKind::CompositeOffer; });
    ASSERT_NE(offer, rows.end());
    select(state, *offer);
    press(state, ch(U'e'));
    EXPECT_EQ(window.composite_input, app::COMPOSITE_INPUT_CLOSED);
}

} // namespace composites_editor_cases
} // namespace quarnel::keys
