// The models, accounts and settings window's frame at fixed sizes, without colours: the box, the
// rail from 90 columns, the section list in place of the page below that, the rows of each
// section, the search line and the closing rows.

#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/usage/active_account.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry.h"
#include "app/models/account_form.h"
#include "app/models/model_groups.h"
#include "app/models/model_lists.h"
#include "app/models/settings_prefs.h"
#include "app/models/settings_window.h"
#include "app/theme/theme_picker_state.h"
#include "console/width.h"
#include "platform/wall_clock.h"
#include "screen/account_form_view.h"
#include "screen/settings_window.h"
#include "tests/screen/window_test_util.h"
#include "tests/support/temp_dir.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::screen {
namespace settings_window_cases {

using namespace test_util;

app::AppState sw_open_state(uint8_t section)
{
    app::AppState state;
    state.current_model = "flash";
    state.current_account = "deepseek";
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Auto));
    app::settings_window_open(state, section);
    return state;
}

std::vector<std::string> sw_draw(app::AppState& state, uint16_t width, uint16_t rows, WindowDrawn* drawn = nullptr)
{
    render::FrameLines lines;
    const WindowDrawn result = settings_window_draw(state, box_plain_roles(), WindowFrame{width, rows, true}, lines);
    if (drawn)
        *drawn = result;
    return std::vector<std::string>(lines.lines.begin(), lines.lines.begin() + lines.count);
}

std::string sc_join(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

TEST(SettingsWindow, NarrowPermissionsPageWithItsRowsStatusAndHint)
{
    app::AppState state = sw_open_state(app::SETTINGS_PERMISSIONS);
    state.accounts_window.status_line = "saved";
    auto rule = [](size_t n) {
        std::string text;
        for (size_t k = 0; k < n; ++k)
            text += "\u2500";
        return text;
    };
    const std::vector<std::string> expected = {
        "\u256D Permissions " + rule(41) + "\u256E",
        "\u2502 \u203A ( ) ask       every call asks you                  \u2502",
        "\u2502   (\u2022) auto      a checker judges, you are asked on \u2026 \u2502",
        "\u2502   ( ) yolo      every call runs without asking       \u2502",
        // The checker's row, then its domains below the fold.
        "\u2502   \u221A checker     \u2014 nobody                             \u2502",
        "\u251C" + rule(54) + "\u2524",
        "\u2502 saved                                                \u2502",
        // Under 60 columns the hint is the short one of every list.
        "\u2502 Enter use \u00B7 \u2192 card \u00B7 \u2190 sections                      \u2502",
        "\u2570" + rule(54) + "\u256F",
    };
    // 10 rows: one kept back for the screen's last row leaves nine for the window.
    const std::vector<std::string> shown = sw_draw(state, 56, 10);
    EXPECT_EQ(shown, expected);
    for (const std::string& line : shown)
        EXPECT_EQ(console::styled_text_width(line), 56u) << line;
    EXPECT_EQ(state.accounts_window.height, 9u);
}

TEST(SettingsWindow, EveryLineIsTheWidthWithTheRailOrWithout)
{
    for (const uint8_t section : {app::SETTINGS_MODELS, app::SETTINGS_ROLES, app::SETTINGS_APPEARANCE,
                                  app::SETTINGS_BOOKS, app::SETTINGS_SKILLS, app::SETTINGS_SESSION, app::SETTINGS_AGENTS,
                                  app::SETTINGS_INTEGRATIONS, app::SETTINGS_GOAL})
        for (const uint16_t width : {uint16_t(32), uint16_t(89), uint16_t(90), uint16_t(140)})
            for (const bool sections : {false, true}) {
                app::AppState state = sw_open_state(section);
                state.accounts_window.sections_focus = sections;
                state.settings_unsaved = sections;
                const std::vector<std::string> shown = sw_draw(state, width, 24);
                ASSERT_EQ(shown.size(), 23u);
                for (const std::string& line : shown)
                    EXPECT_EQ(console::styled_text_width(line), width) << int(section) << " " << width << " " << line;
            }
}

TEST(SettingsWindow, TheRailListsTheSectionsWithSaveAndMarksTheOpenOne)
{
    app::AppState state = sw_open_state(app::SETTINGS_ROLES);
    state.settings.checker = "pro@deepseek";
    // 24 rows: 23 for the window, 18 body lines: the Save entry stands on line 13.
    const std::vector<std::string> shown = sw_draw(state, 100, 24);
    EXPECT_TRUE(shown[0].starts_with("\u256D settings \u2500\u2500\u2500\u2500\u2500\u252C Roles ")) << shown[0];
    EXPECT_TRUE(shown[1].starts_with("\u2502   Models      \u2502 \u203A \u25C6 start       \u2014 nobody"))
        << shown[1];
    EXPECT_TRUE(shown[4].starts_with("\u2502 \u25B8 Roles       \u2502   \u221A checker     pro@deepseek"))
        << shown[4];
    EXPECT_TRUE(shown[13].starts_with("\u2502               \u2502")) << shown[13];
    EXPECT_TRUE(shown[14].starts_with("\u2502 \u221A Save        \u2502")) << shown[14];
}

TEST(SettingsWindow, BelowNinetyColumnsTheFocusedSectionListTakesThePage)
{
    app::AppState state = sw_open_state(app::SETTINGS_MODELS);
    state.accounts_window.sections_focus = true;
    state.accounts_window.section_cursor = app::SETTINGS_SAVE_ITEM;
    state.settings_unsaved = true;
    WindowDrawn drawn;
    const std::vector<std::string> shown = sw_draw(state, 60, 24, &drawn);
    EXPECT_TRUE(shown[0].starts_with("\u256D Settings \u00B7 * unsaved  \u2500")) << shown[0];
    EXPECT_TRUE(shown[1].starts_with("\u2502  \u25B8 Models ")) << shown[1];
    EXPECT_TRUE(shown[14].starts_with("\u2502 \u203A\u221A Save * ")) << shown[14];
    ASSERT_TRUE(drawn.cursor);
    EXPECT_EQ(drawn.cursor->first, 14u);
}

TEST(SettingsWindow, TheModelsPageSearchesAndShowsTheSessionsModel)
{
    app::AppState state = sw_open_state(app::SETTINGS_MODELS);
    WindowDrawn drawn;
    std::vector<std::string> shown = sw_draw(state, 60, 12, &drawn);
    EXPECT_TRUE(shown[1].starts_with("\u2502 \u2299 type to search ")) << shown[1];
    EXPECT_TRUE(shown[2].starts_with("\u2502 \u2500\u2500\u2500")) << shown[2];
    // One row per model: the session's model's row, selected.
    EXPECT_TRUE(shown[3].starts_with("\u2502 \u203A \u25CF flash ")) << shown[3];
    EXPECT_EQ(shown[3].find("deepseek"), std::string::npos) << shown[3];
    ASSERT_TRUE(drawn.cursor);
    EXPECT_EQ(*drawn.cursor, (std::pair<size_t, uint64_t>{1, 4}));
    // A search lists each account that has a model it finds, its row above its models.
    state.models->filter = "fl";
    app::accounts_rows_rebuild(state);
    ASSERT_TRUE(app::accounts_window_select_key(state, "flash@deepseek"));
    shown = sw_draw(state, 60, 12, &drawn);
    EXPECT_NE(shown[3].find("deepseek"), std::string::npos) << shown[3];
    EXPECT_TRUE(shown[4].starts_with("\u2502 \u203A \u25CF flash  deepseek ")) << shown[4];
    // A search that finds nothing says so.
    state.models->filter = "zzz";
    app::accounts_rows_rebuild(state);
    shown = sw_draw(state, 60, 12, &drawn);
    EXPECT_NE(shown[3].find("nothing of that name"), std::string::npos) << shown[3];

    state.models->filter = "fl\x1b";
    shown = sw_draw(state, 60, 12, &drawn);
    EXPECT_EQ(shown[1].find('\x1b'), std::string::npos) << "the typed search is made safe";
}

// A preference row: its label in a column of 21 cells, when the change takes effect ("⏻" at the
// next start, "↻" at once), its value, " *" while it differs from settings.toml and " · default"
// while the built-in value is in force.
TEST(SettingsWindowRows, APreferenceRowSaysWhenItTakesEffectWhetherItIsEditedAndWhetherItIsTheDefault)
{
    app::AppState state = sw_open_state(app::SETTINGS_GOAL);
    state.settings.goal_minutes = 90;
    state.models->follow.settings_saved.goal_bell = state::SettingToggle::Off;
    state.settings.goal_bell = state::SettingToggle::Off;
    std::string all;
    for (const std::string& line : sw_draw(state, 120, 16))
        all += line + "\n";
    EXPECT_NE(all.find("Turns                \u21BB off \u00B7 default"), std::string::npos) << all;
    EXPECT_NE(all.find("Time                 \u21BB 1 h 30 min *"), std::string::npos) << all;
    // A value of its own equal to the saved one is neither edited nor the default.
    const size_t bell = all.find("\u21BB [ ] off");
    ASSERT_NE(bell, std::string::npos) << all;
    EXPECT_EQ(all.substr(bell, all.find('\n', bell) - bell).find_first_of("*\u00B7"), std::string::npos) << all;

    // The step count is taken over at the next start.
    app::settings_open_section(state, app::SETTINGS_SESSION);
    all.clear();
    for (const std::string& line : sw_draw(state, 120, 16))
        all += line + "\n";
    EXPECT_NE(all.find("\u23FB 200 \u00B7 default"), std::string::npos) << all;
}

// The sidebar's choices: "●" on the chosen one, "* " there while it differs from the saved file.
TEST(SettingsWindowRows, TheChosenSidebarIsMarkedAndSaysWhenItIsNotSaved)
{
    app::AppState state = sw_open_state(app::SETTINGS_APPEARANCE);
    const auto page = [&] {
        std::string all;
        for (const std::string& line : sw_draw(state, 120, 60))
            all += line + "\n";
        return all;
    };
    std::string all = page();
    EXPECT_NE(all.find("\u25CF sidebar auto           from 120 columns"), std::string::npos) << all;
    EXPECT_NE(all.find("  sidebar wide           52 columns from 138"), std::string::npos) << all;
    state.settings.sidebar = state::SidebarMode::Wide;
    all = page();
    EXPECT_NE(all.find("\u25CF sidebar wide           * 52 columns from 138"), std::string::npos) << all;
    EXPECT_NE(all.find("  sidebar auto           from 120 columns"), std::string::npos) << all;
}

// The action rows: asking every account's usage with its progress and F5 at the right end, adding
// an account with ^N there.
TEST(SettingsWindowRows, TheActionRowsNameTheirKeysAtTheRightEnd)
{
    app::AppState state;
    accounts::CredentialSource source;
    source.address = "deepseek";
    state.models->credential_rows.push_back(source);
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    state.accounts_window.accounts_asked = 3;
    state.accounts_window.accounts_answered = 1;
    std::string ask;
    std::string add;
    for (const std::string& line : sw_draw(state, 70, 16)) {
        if (line.find("Ask every") != std::string::npos)
            ask = line;
        if (line.find("+ Add an account") != std::string::npos && line.find("\u00AB") == std::string::npos)
            add = line;
    }
    EXPECT_NE(ask.find("\u21BB Ask every account's usage \u00B7 1 of 3 answered"), std::string::npos) << ask;
    EXPECT_TRUE(ask.ends_with(" F5 \u2502")) << ask;
    EXPECT_NE(add.find(" ^N \u2502"), std::string::npos) << add;
    EXPECT_EQ(console::styled_text_width(ask), 70u);

    state::set_ui_language(state::UiLanguage::Russian);
    std::string russian;
    for (const std::string& line : sw_draw(state, 70, 16))
        russian += line + "\n";
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_NE(russian.find("\u21BB \u0423\u0437\u043D\u0430\u0442\u044C \u0440\u0430\u0441\u0445\u043E\u0434 "
                           "\u0432\u0441\u0435\u0445 \u0430\u043A\u043A\u0430\u0443\u043D\u0442\u043E\u0432 \u00B7 1 "
                           "\u0438\u0437 3 \u043E\u0442\u0432\u0435\u0442\u0438\u043B\u0438"),
              std::string::npos)
        << russian;
}

// "→ Sign in the signed out (N)" counts the signed-out accounts; "⇄ Import from NAME" names the
// other installation and F8 at its right end; each row's card is titled and explains it.
TEST(SettingsWindowRows, TheSignInAndImportRowsSayWhatTheyDo)
{
    app::AppState state;
    for (const std::string_view name : {"claude/a", "claude/b", "deepseek"}) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.subscription = name != "deepseek";
        source.signed_out = name != "deepseek";
        state.models->credential_rows.push_back(source);
    }
    state.accounts_window.import_label = "Windows";
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    const auto line_with = [&](std::string_view text) {
        for (const std::string& line : sw_draw(state, 110, 20))
            if (line.find(text) != std::string::npos && !line.starts_with("╭"))
                return line;
        return std::string();
    };
    EXPECT_NE(line_with("Sign in the signed").find("→ Sign in the signed out (2)"), std::string::npos);
    const std::string import = line_with("Import from");
    EXPECT_NE(import.find("⇄ Import from Windows"), std::string::npos) << import;
    EXPECT_NE(import.find(" F8 │"), std::string::npos) << import;
    EXPECT_EQ(console::styled_text_width(import), 110u);

    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    const auto select = [&](app::SettingsRowKind kind) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == kind)
                app::settings_select(state, i);
    };
    select(app::SettingsRowKind::SignInSignedOut);
    std::string all = sc_join(sw_draw(state, 110, 20));
    EXPECT_NE(all.find("┬ the signed out ─"), std::string::npos) << all;
    EXPECT_NE(all.find("a failure does not stop the rest"), std::string::npos) << all;
    select(app::SettingsRowKind::Import);
    all = sc_join(sw_draw(state, 110, 20));
    EXPECT_NE(all.find("┬ import ─"), std::string::npos) << all;
    EXPECT_NE(all.find("only what this side lacks"), std::string::npos) << all;

    state::set_ui_language(state::UiLanguage::Russian);
    const std::string russian = sc_join(sw_draw(state, 110, 20));
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_NE(russian.find("⇄ Импорт из Windows"), std::string::npos)
        << russian;
    EXPECT_NE(russian.find("→ Войти в аккаунты "
                           "без входа (2)"),
              std::string::npos)
        << russian;
    EXPECT_NE(russian.find("┬ импорт ─"), std::string::npos) << russian;
    EXPECT_EQ(russian.find("lacks"), std::string::npos) << "the help speaks Russian: " << russian;
}

// The card beside the page has its own title on the top line, over a tee that the separator
// closes; a card that takes the page's place gives the window its title.
TEST(SettingsWindowFrame, TheCardColumnCarriesTheSelectedRowsTitle)
{
    app::AppState state = sw_open_state(app::SETTINGS_GOAL);
    app::settings_select(state, 1);
    std::vector<std::string> shown = sw_draw(state, 110, 16);
    EXPECT_TRUE(shown[0].starts_with("\u256D settings \u2500\u2500\u2500\u2500\u2500\u252C Goal \u2500")) << shown[0];
    EXPECT_NE(shown[0].find("\u252C goal_minutes \u2500"), std::string::npos) << shown[0];
    const size_t tee = shown[0].rfind("\u252C");
    const auto separator = std::find_if(shown.begin(), shown.end(),
                                        [](const std::string& line) { return line.starts_with("\u251C"); });
    ASSERT_NE(separator, shown.end());
    const size_t cut = separator->rfind("\u2534");
    ASSERT_NE(cut, std::string::npos) << *separator;
    EXPECT_EQ(console::styled_text_width(shown[0].substr(0, tee)), console::styled_text_width(separator->substr(0, cut)));
    for (const std::string& line : shown)
        EXPECT_EQ(console::styled_text_width(line), 110u) << line;

    // Narrow, the focused card takes the page and the window's title.
    state.accounts_window.card_focus = true;
    shown = sw_draw(state, 60, 16);
    EXPECT_TRUE(shown[0].starts_with("\u256D goal_minutes \u2500")) << shown[0];

    // The fixed titles are looked up.
    app::settings_open_section(state, app::SETTINGS_BOOKS);
    EXPECT_EQ(settings_card_title(state), "books");
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string russian = settings_card_title(state);
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(russian, "\u043A\u043D\u0438\u0433\u0438");
    app::settings_open_section(state, app::SETTINGS_PERMISSIONS);
    EXPECT_EQ(settings_card_title(state), "ask");
    state.accounts_window.open = true;
}

// The card column: beside the page from a window of 77 columns (the rail's 16 left out), two
// fifths of that wide within 30 to 50; the Composites grid, and Models while nothing is searched
// or given, keep the whole page until the card is opened; the Keys page never has it.
TEST(SettingsWindowFrame, TheCardColumnStandsBesideThePageFromSeventySevenColumns)
{
    struct Case {
        uint16_t width;
        uint8_t section;
        bool card_open;
        std::string_view search;
        bool keys_page;
        uint64_t card; // 0: no card column
    };
    const Case cases[] = {
        {76, app::SETTINGS_ROLES, false, "", false, 0},
        {77, app::SETTINGS_ROLES, false, "", false, 30},
        {80, app::SETTINGS_ROLES, false, "", false, 32},
        {100, app::SETTINGS_ROLES, false, "", false, 33}, // the rail: 84 columns left
        {216, app::SETTINGS_ROLES, false, "", false, 50},
        {77, app::SETTINGS_MODELS, false, "", false, 0},
        {77, app::SETTINGS_MODELS, true, "", false, 30},
        {80, app::SETTINGS_MODELS, false, "fla", false, 32},
        {120, app::SETTINGS_COMPOSITES, false, "", false, 0},
        {120, app::SETTINGS_COMPOSITES, true, "", false, 41},
        {120, app::SETTINGS_ROLES, false, "", true, 0},
    };
    for (const Case& c : cases) {
        app::AppState state = sw_open_state(c.section);
        state.models->filter = std::string(c.search);
        state.accounts_window.card_focus = c.card_open;
        state.accounts_window.keys_page = c.keys_page;
        const std::vector<std::string> shown = sw_draw(state, c.width, 20);
        ASSERT_GE(shown.size(), 9u);
        const std::string& separator = shown[shown.size() - 4];
        ASSERT_TRUE(separator.starts_with("\u251C")) << separator;
        const bool rail = c.width >= 90;
        size_t tees = 0;
        for (size_t at = separator.find("\u2534"); at != std::string::npos; at = separator.find("\u2534", at + 1))
            ++tees;
        const std::string where = std::to_string(c.width) + " " + std::to_string(c.section) + " " +
                                  std::to_string(c.card_open) + " " + std::string(c.search);
        EXPECT_EQ(tees, (rail ? 1u : 0u) + (c.card != 0 ? 1u : 0u)) << where << "\n" << sc_join(shown);
        if (c.card != 0) {
            const size_t tee = separator.rfind("\u2534");
            // After the tee: the card's K columns with a blank each side, and the corner.
            EXPECT_EQ(console::styled_text_width(separator.substr(tee)), c.card + 4) << where;
            // The page is what is left: the window less the rail, the card and seven columns.
            const uint64_t page = uint64_t(c.width) - (rail ? 16 : 0) - c.card - 7;
            EXPECT_EQ(console::styled_text_width(separator.substr(0, tee)), 1 + (rail ? 16 : 0) + page + 2) << where;
        }
        for (const std::string& line : shown)
            EXPECT_EQ(console::styled_text_width(line), c.width) << where << " " << line;
    }
}

TEST(SettingsWindow, TooLittleRoomAsksForMore)
{
    app::AppState state = sw_open_state(app::SETTINGS_MODELS);
    EXPECT_EQ(sw_draw(state, 31, 24), std::vector<std::string>{"models: make the window larger\u2026"});
    EXPECT_TRUE(state.accounts_window.too_small) << "the keys are told that no row is in sight";
    EXPECT_FALSE(sw_draw(state, 60, 24).empty());
    EXPECT_FALSE(state.accounts_window.too_small);
    EXPECT_EQ(sw_draw(state, 60, 9), std::vector<std::string>{"models: make the window larger; Esc closes"});
    EXPECT_TRUE(state.accounts_window.too_small);
    state.accounts_window.open = false;
    WindowDrawn drawn;
    EXPECT_TRUE(sw_draw(state, 60, 24, &drawn).empty());
    EXPECT_FALSE(drawn.drawn);
}

// The Goal page at 100 columns: the rail, the list of its four preferences with their values,
// and the card of the selected one beside it: help, the value heading, the value line with the
// default mark and the line back to the default.
TEST(SettingsWindow, APreferencePageShowsItsValuesAndTheCardOfTheSelectedOne)
{
    app::AppState state = sw_open_state(app::SETTINGS_GOAL);
    state.settings.goal_minutes = 90;
    app::settings_select(state, 1);
    const std::vector<std::string> shown = sw_draw(state, 100, 16);
    ASSERT_EQ(shown.size(), 15u);
    const auto page = [&](size_t line) {
        // The page between the rail's border and the box's right side.
        const std::string& text = shown[line];
        const size_t from = text.find("\u2502 ", text.find("\u2502") + 1);
        return text.substr(from + 4, text.size() - from - 4 - 4);
    };
    EXPECT_NE(page(4).find("\u203A Time                 \u21BB 1 h 30 min *"), std::string::npos) << page(4);
    EXPECT_NE(page(3).find("  Turns                \u21BB off \u00B7 default"), std::string::npos) << page(3);
    EXPECT_NE(page(1).find("A new goal's ceiling on its"), std::string::npos) << page(1);
    size_t value_line = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].find("Value   1 h 30 min") != std::string::npos)
            value_line = i;
    ASSERT_NE(value_line, 0u) << page(6);
    EXPECT_NE(shown[value_line - 1].find("\u2500 value \u2500"), std::string::npos);
    EXPECT_NE(shown[value_line + 1].find("Back to the default"), std::string::npos);
    for (const std::string& line : shown)
        EXPECT_EQ(console::styled_text_width(line), 100u) << line;

    // Without a value of its own the value says so.
    state.settings.goal_minutes.reset();
    bool marked = false;
    for (const std::string& line : sw_draw(state, 100, 16))
        marked |= line.find("Value   off default") != std::string::npos;
    EXPECT_TRUE(marked);
}

// The editor in the card: the typed text with its cursor, the relay key as stars, a refusal
// under the line, the terminal cursor at the typed text's end; and on a window narrower than 77
// columns the focused card takes the page.
TEST(SettingsWindow, TheCardsEditorShowsTheTypedTextAndTheRelayKeyMasked)
{
    app::AppState state = sw_open_state(app::SETTINGS_AGENTS);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == app::SettingsRowKind::Preference && rows[i].sub == app::PREFERENCE_RELAY_KEY)
            app::settings_select(state, i);
    app::SettingsWindow& window = state.accounts_window;
    window.card_focus = true;
    window.card_cursor = 2;
    window.pref_editing = app::PREFERENCE_RELAY_KEY;
    window.edit_text = "s3cr\u00e9t";
    window.pref_error_id = app::PREFERENCE_RELAY_KEY;
    window.pref_error = "key cannot contain control characters";
    // The terminal cursor stands on the typed text's end, beside the page or in its place.
    const auto cursor_on_end = [](const std::vector<std::string>& shown, const WindowDrawn& drawn) {
        ASSERT_TRUE(drawn.cursor);
        ASSERT_LT(drawn.cursor->first, shown.size());
        const std::string& line = shown[drawn.cursor->first];
        const size_t mark = line.find("******\u258F");
        ASSERT_NE(mark, std::string::npos) << line;
        EXPECT_EQ(drawn.cursor->second, console::styled_text_width(line.substr(0, mark)) + 6) << line;
    };
    WindowDrawn drawn;
    const std::vector<std::string> wide = sw_draw(state, 120, 30, &drawn);
    cursor_on_end(wide, drawn);
    std::string all;
    for (const std::string& line : wide)
        all += line + "\n";
    EXPECT_NE(all.find("\u203A Value   \u203A ******\u258F"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cr"), std::string::npos) << all;
    EXPECT_NE(all.find("key cannot contain control"), std::string::npos) << all;

    std::string narrow;
    const std::vector<std::string> instead = sw_draw(state, 60, 30, &drawn);
    cursor_on_end(instead, drawn);
    for (const std::string& line : instead) {
        EXPECT_EQ(console::styled_text_width(line), 60u) << line;
        narrow += line + "\n";
    }
    EXPECT_NE(narrow.find("\u203A Value   \u203A ******"), std::string::npos) << narrow;
    EXPECT_EQ(narrow.find("Peer relay route"), std::string::npos) << "the card in place of the list: " << narrow;
}

TEST(SettingsWindow, ASearchWithoutHitsSaysNothingFound)
{
    app::AppState state = sw_open_state(app::SETTINGS_SESSION);
    state.accounts_window.search = "zzz";
    std::string all;
    for (const std::string& line : sw_draw(state, 100, 16))
        all += line + "\n";
    EXPECT_NE(all.find("\u2299 zzz"), std::string::npos) << all;
    EXPECT_NE(all.find("\u203A nothing of that name"), std::string::npos) << all;
}

// The Accounts page: the providers' headings, the accounts with the payer's mark and where their
// keys come from, the list's end and the action rows; the card beside the selected account.
TEST(SettingsWindow, TheAccountsPageGroupsTheAccountsUnderTheirProviders)
{
    app::AppState state;
    for (std::string_view name : {"openai/work", "deepseek"}) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.label = "env DEEPSEEK_API_KEY";
        source.selected = name == "deepseek";
        source.outside = name == "deepseek";
        state.models->credential_rows.push_back(source);
    }
    state.models->credential_rows[0].label = "auth.json";
    state.models->credential_rows[0].signed_out = true;
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    std::vector<std::string> shown = sw_draw(state, 110, 16);
    std::string all;
    for (const std::string& line : shown) {
        EXPECT_EQ(console::styled_text_width(line), 110u) << line;
        all += line + "\n";
    }
    // Each provider's heading counts its ready accounts; an account shows its alias, where its
    // key comes from and its state.
    EXPECT_NE(all.find("\u258C deepseek"), std::string::npos) << all;
    EXPECT_NE(all.find("\u203A \u2502 \u25CF default   env  \u2014"), std::string::npos) << all;
    EXPECT_NE(all.find("\u258C openai"), std::string::npos) << all;
    // A key account whose key was refused needs a sign-in; a subscription would be signed out.
    EXPECT_NE(all.find("  \u2502   work      key  \u00D7 needs sign-in \u00B7 Enter sign\u2026"), std::string::npos) << all;
    EXPECT_NE(all.find("1/1 ready \u2502"), std::string::npos) << all;
    EXPECT_NE(all.find("0/1 ready \u2502"), std::string::npos) << all;
    EXPECT_NE(all.find("\u21BB Ask every account's usage"), std::string::npos) << all;
    EXPECT_NE(all.find("+ Add an account"), std::string::npos) << all;
    EXPECT_NE(all.find("source  env DEEPSEEK_API_KEY"), std::string::npos) << all;
    EXPECT_NE(all.find("pays    for this session"), std::string::npos) << all;
    EXPECT_NE(all.find("Check the balance"), std::string::npos) << all;
    // The count stands at the right end of the search line.
    EXPECT_NE(all.find(" 2 accounts \u2502 source"), std::string::npos) << all;
}

// The usage part of an account row: a subscription, an outside program's account, an account the
// pools name or one the registry knows shows the gauge (its status text after it, or an empty
// gauge before a lone text); any other shows its status text, or "—".
TEST(SettingsWindow, AnAccountRowShowsWhatIsKnownOfItsUsage)
{
    quarnel::test::limit_registry_reset();
    const uint64_t now = platform::unix_time_millis() / 1000;
    accounts::UsageWindow window;
    window.label = "5h";
    window.utilization = 400;
    window.has_reset = true;
    window.reset_at = now + 7200;
    accounts::limit_registry_usage_refresh("anthropic/read", {window}, now);
    accounts::limit_registry_record_hit("anthropic/spent", "", now + 3600, now);
    struct Case {
        const char* name;
        bool subscription;
        bool signed_out;
        const char* balance; // nullptr: never asked
        std::string shown;
    };
    const std::string empty_gauge = "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";
    const Case cases[] = {
        {"deepseek/plain", false, false, nullptr, "plain     key  \u2014"},
        {"deepseek/paid", false, false, "$5 left", "paid      key  $5 left"},
        {"deepseek/failed", false, false, "\u00D7 the key was refused", "failed    key  \u00D7 the key was refused"},
        {"codex/me", true, false, nullptr, "me        cli  " + std::string(empty_gauge) + " not asked yet"},
        {"codex/two", true, false, "$3", "two       cli  " + std::string(empty_gauge) + " $3"},
        {"anthropic/read", false, false, "$9", "read      key  \u2501\u2501\u2501\u2501\u2500\u2500\u2500\u2500 40%"},
        {"anthropic/spent", false, false, nullptr, "spent     key  \u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501 spent"},
        {"codex/gone", true, true, "$1", "gone      cli  \u00D7 signed out \u00B7 Enter signs in"},
    };
    app::AppState state;
    for (const Case& c : cases) {
        accounts::CredentialSource source;
        source.address = c.name;
        source.label = c.subscription ? "subscription" : "auth.json";
        source.subscription = c.subscription;
        source.signed_out = c.signed_out;
        state.models->credential_rows.push_back(source);
        if (c.balance)
            state.errands->balances.push_back({c.name, c.balance, now});
    }
    app::settings_window_open(state, app::SETTINGS_ACCOUNTS);
    std::string all;
    for (const std::string& line : sw_draw(state, 140, 30))
        all += line + "\n";
    for (const Case& c : cases)
        EXPECT_NE(all.find(c.shown), std::string::npos) << c.name << "\n" << all;
    // A known gauge keeps the status text after it.
    EXPECT_NE(all.find("40% \u00B7 \u21BA 2h \u00B7 "), std::string::npos) << all;
    EXPECT_NE(all.find(" ago \u00B7 $9"), std::string::npos) << all;
    // The spent account is not ready; nor is the signed-out one.
    EXPECT_NE(all.find("\u258C anthropic"), std::string::npos) << all;
    EXPECT_NE(all.find("1/2 ready"), std::string::npos) << all;
    EXPECT_NE(all.find("2/3 ready"), std::string::npos) << all;
    EXPECT_NE(all.find("3/3 ready"), std::string::npos) << all;
    quarnel::test::limit_registry_reset();
}

// A model row's badges and figure stand at the row's right end; the figure column is shown while
// a model in view has a figure, and a row too narrow for them leaves them out.
TEST(SettingsWindow, AModelRowEndsInItsBadgesAndTheFigureColumn)
{
    app::AppState state;
    state.current_model = "flash";
    state.current_account = "deepseek";
    accounts::CatalogAccount section;
    section.address = "deepseek";
    section.models = {"flash", "pro"};
    section.windows = {128000, 0};
    state.models->catalog_accounts.push_back(section);
    app::settings_window_open(state, app::SETTINGS_MODELS);
    app::ModelListResult list;
    list.models.push_back({"flash", "catalog", 0});
    list.models.push_back({"pro", "catalog", 0});
    app::app_model_list_change(state, std::move(list), "deepseek");
    for (app::AccountsModelRow& record : state.models->accounts_models)
        if (record.model == "pro") {
            record.marks = 2 | 16 | app::RECORD_MARK_UNSAVED;
            record.rotation_position = 12;
        }
    app::settings_window_open(state, app::SETTINGS_MODELS);
    // The badges stand on the account's row of the model: "pro" unfolded.
    ASSERT_TRUE(app::accounts_window_select_key(state, "pro@deepseek"));
    ASSERT_TRUE(app::model_group_expand(state));
    std::string all;
    for (const std::string& line : sw_draw(state, 100, 16))
        all += line + "\n";
    EXPECT_NE(all.find("\u203A     deepseek"), std::string::npos) << "the member row names its account: " << all;
    // The badges, then the six-column figure column: "128k" right-aligned, blank for "pro".
    EXPECT_NE(all.find(" \u21BA12\u221A*       \u2502"), std::string::npos) << all;
    EXPECT_NE(all.find("  128k \u2502"), std::string::npos) << all;

    // Without a figure in view the column goes.
    state.models->catalog_accounts[0].windows = {0, 0};
    all.clear();
    for (const std::string& line : sw_draw(state, 100, 16))
        all += line + "\n";
    EXPECT_NE(all.find(" \u21BA12\u221A* \u2502"), std::string::npos) << all;
    EXPECT_EQ(all.find("128k"), std::string::npos) << all;
}

// The Roles page: every member of the ring carries its place after "↺ ring", a model whose roles
// differ from the saved file carries " *", and a role pools.toml gives to a composite names the
// composite with its policy.
TEST(SettingsWindowRows, TheRolesPageShowsRingPlacesEditedMarksAndCompositeHolders)
{
    app::AppState state;
    state.current_model = "flash";
    state.current_account = "deepseek";
    app::settings_window_open(state, app::SETTINGS_MODELS);
    app::ModelListResult list;
    list.models.push_back({"flash", "catalog", 0});
    list.models.push_back({"pro", "catalog", 0});
    app::app_model_list_change(state, std::move(list), "deepseek");
    state.settings.rotation = {"flash@deepseek", "pro@deepseek"};
    state.settings.council = {"pro@deepseek"};
    state.settings.advisor = "flash@deepseek";
    for (app::AccountsModelRow& record : state.models->accounts_models)
        if (record.model == "pro")
            record.marks = 2 | 128 | app::RECORD_MARK_UNSAVED;
    accounts::CompositeAccount duo;
    duo.name = "duo";
    duo.policy = accounts::CompositePolicy::LeastUsed;
    duo.sources = {{"glm-5", "zai", {}, std::nullopt, false}};
    state.models->composites = {duo};
    state.models->pool_roles = {{"checker", "duo"}};
    app::settings_open_section(state, app::SETTINGS_ROLES);
    const std::vector<std::string> shown = sw_draw(state, 100, 24);
    const auto line_of = [&](std::string_view text) -> std::string {
        for (const std::string& line : shown)
            if (line.find(text) != std::string::npos)
                return line;
        return {};
    };
    struct Case {
        const char* row;       // the row's text after its marker
        const char* not_after; // what must not follow on the same row (nullptr: nothing checked)
    } const cases[] = {
        {"\u21BA ring 1      flash@deepseek", "*"},
        {"\u21BA ring 2      pro@deepseek *", nullptr},
        {"\u21BA ring        + add a model", nullptr},
        {"\u2234 council     pro@deepseek *", nullptr},
        {"\u2234 council     + add a model", nullptr},
        {"\u25C7 advisor     flash@deepseek", "*"},
        {"\u221A checker     \u2756 duo  \u21C5 least-used", nullptr},
        {"\u00B6 suggester   \u2014 nobody", nullptr},
        {"\u224B compactor   current session model", nullptr},
        {"\u2696 judge       advisor, or session model", nullptr},
    };
    for (const Case& c : cases) {
        const std::string line = line_of(c.row);
        EXPECT_FALSE(line.empty()) << c.row << "\n" << sc_join(shown);
        if (c.not_after && !line.empty()) {
            EXPECT_EQ(line.find(c.not_after, line.find(c.row) + std::string_view(c.row).size()), std::string::npos)
                << line;
        }
    }

    // Saved as they stand, the marks go; a composite named by no role map entry holds nothing.
    for (app::AccountsModelRow& record : state.models->accounts_models)
        record.marks &= ~app::RECORD_MARK_UNSAVED;
    state.models->pool_roles = {{"checker", "gone"}};
    const std::vector<std::string> saved = sw_draw(state, 100, 24);
    std::string all = sc_join(saved);
    EXPECT_EQ(all.find(" *"), std::string::npos) << all;
    EXPECT_NE(all.find("\u221A checker     \u2014 nobody"), std::string::npos) << all;
}

// A provider's heading counts its ready accounts as "R/N ready", in Russian "R/N в сети"; the
// relay's machine, like its address, pin and CA file, says "unset" while it is empty.
TEST(SettingsWindowRussian, TheProviderHeadingAndTheRelayRowsSpeakRussian)
{
    accounts::CredentialSource source;
    source.address = "deepseek";
    source.label = "env DEEPSEEK_API_KEY";
    source.outside = true;
    app::AppState accounts;
    accounts.models->credential_rows.push_back(source);
    app::settings_window_open(accounts, app::SETTINGS_ACCOUNTS);
    const std::string english = sc_join(sw_draw(accounts, 110, 16));
    EXPECT_NE(english.find("1/1 ready \u2502"), std::string::npos) << english;

    app::AppState relay = sw_open_state(app::SETTINGS_AGENTS);
    relay.settings.peers_relay_url = "tls://relay:7427";
    relay.settings.peers_relay_pin = "";
    const auto relay_rows = [&] {
        std::string rows;
        for (const std::string& line : sw_draw(relay, 120, 80))
            if (line.find("Peer relay") != std::string::npos || line.find("\u0440\u0435\u043B\u0435") != std::string::npos)
                rows += line + "\n";
        return rows;
    };
    std::string rows = relay_rows();
    EXPECT_NE(rows.find("Peer relay URL       \u21BB tls://relay:7427 *"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Peer relay machine   \u21BB unset \u00B7 default"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Peer relay TLS pin   \u21BB unset *"), std::string::npos) << rows;
    EXPECT_NE(rows.find("Peer relay CA file   \u21BB unset \u00B7 default"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("auto"), std::string::npos) << rows;

    state::set_ui_language(state::UiLanguage::Russian);
    const std::string russian = sc_join(sw_draw(accounts, 110, 16));
    rows = relay_rows();
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_NE(russian.find("1/1 \u0432 \u0441\u0435\u0442\u0438 \u2502"), std::string::npos) << russian;
    EXPECT_EQ(russian.find("ready"), std::string::npos) << russian;
    EXPECT_NE(rows.find("\u21BB \u043D\u0435 \u0437\u0430\u0434\u0430\u043D\u043E"), std::string::npos) << rows;
}

// Permissions lists the checker's domains, the first three always on; a domain's card is what it
// guards, at length. Appearance puts its themes under "Dark" and "Light".
TEST(SettingsWindow, TheCheckersDomainsAndTheThemesHeadings)
{
    app::AppState state = sw_open_state(app::SETTINGS_PERMISSIONS);
    state.accounts_window.unchecked_domains = 1u << 3;
    app::settings_select(state, 7); // destruction
    std::string all;
    for (const std::string& line : sw_draw(state, 120, 24))
        all += line + "\n";
    EXPECT_NE(all.find("  [\u221A] exfiltration always \u00B7 sends keys"), std::string::npos)
        << all;
    EXPECT_NE(all.find("\u203A [ ] destruction  deletes or overwrites"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("  [\u221A] history      changes shared history"), std::string::npos) << all;
    EXPECT_NE(all.find("\u221A checker     \u2014 nobody"), std::string::npos) << all;
    EXPECT_NE(all.find("\u2502 Destroys work the agent did not create"), std::string::npos) << "the card: " << all;

    app::settings_open_section(state, app::SETTINGS_APPEARANCE);
    all.clear();
    for (const std::string& line : sw_draw(state, 120, 30))
        all += line + "\n";
    const size_t dark = all.find("  \u258C Dark");
    const size_t first_dark = all.find("\u2502   dark ");
    ASSERT_NE(dark, std::string::npos) << all;
    EXPECT_LT(dark, first_dark) << all;
}

} // namespace settings_window_cases
} // namespace quarnel::screen

namespace quarnel::screen {
namespace settings_composites_cases {

std::string sc_draw_all(app::AppState& state, uint16_t width, uint16_t rows, std::vector<std::string>* shown = nullptr)
{
    std::string all;
    render::FrameLines lines;
    (void)settings_window_draw(state, test_util::box_plain_roles(), WindowFrame{width, rows, true}, lines);
    for (size_t i = 0; i < lines.count; ++i) {
        EXPECT_EQ(console::styled_text_width(lines.lines[i]), width) << lines.lines[i];
        all += lines.lines[i] + "\n";
        if (shown)
            shown->push_back(lines.lines[i]);
    }
    return all;
}

// The Composites page lays the composites out side by side, each column holding the composite's
// row, its sources and the sources it may take; "+ new composite" stands on the last line.
TEST(SettingsWindowComposites, EachCompositeIsAColumnOfItsSources)
{
    app::AppState state;
    accounts::CompositeAccount duo;
    duo.name = "duo";
    duo.sources = {{"glm-5", "zai", {}, "high", false}, {"kimi-k2", "moonshot/work", {}, std::nullopt, true}};
    accounts::CompositeAccount empty;
    empty.name = "empty";
    state.models->composites = {duo, empty};
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    // 100 columns: the page is 80 wide, two columns of 40 and 39 around a separator.
    std::vector<std::string> shown;
    const std::string all = sc_draw_all(state, 100, 16, &shown);
    ASSERT_GE(shown.size(), 12u);
    EXPECT_EQ(shown[1], "\u2502   Models      \u2502 \u203A \u2756 duo  \u21BB round-robin" + std::string(18, ' ') +
                            "\u2502  \u2756 empty  \u21BB round-robin \u00B7 no sources   \u2502")
        << all;
    EXPECT_NE(all.find("   [1] zai \u2192 glm-5 \u00B7 high"), std::string::npos) << all;
    EXPECT_NE(all.find("   [2] moonshot/work \u2192 kimi-k2 \u00B7 reserve"), std::string::npos) << all;
    EXPECT_NE(all.find("   + another zai"), std::string::npos) << all;
    EXPECT_NE(all.find("   [ ] zai"), std::string::npos) << all;
    // The rule over "+ new composite" meets the separator; all fit, so no position.
    const std::string rule = std::string("\u2502 ") + [] {
        std::string r;
        for (int i = 0; i < 40; ++i)
            r += "\u2500";
        r += "\u2534";
        for (int i = 0; i < 39; ++i)
            r += "\u2500";
        return r;
    }() + " \u2502";
    EXPECT_NE(all.find(rule), std::string::npos) << all;
    EXPECT_NE(all.find("+ new composite"), std::string::npos) << all;
    EXPECT_EQ(all.find("not available yet"), std::string::npos) << all;
}

// In the Models list a composite shows in one line: its policy and its sources in order.
TEST(SettingsWindowComposites, TheModelsListShowsACompositeWithItsSources)
{
    app::AppState state;
    state.current_model = "flash";
    state.current_account = "deepseek";
    accounts::CompositeAccount duo;
    duo.name = "duo";
    duo.sources = {{"glm-5", "zai", {}, std::nullopt, false}, {"kimi-k2", "moonshot/work", {}, std::nullopt, false}};
    state.models->composites = {duo};
    state.accounts_panel.composites = {"duo"};
    app::settings_window_open(state, app::SETTINGS_MODELS);
    // Wide enough for the whole line beside the selected model's card.
    const std::string all = sc_draw_all(state, 140, 16);
    EXPECT_NE(all.find("\u2756 duo           \u21BB round-robin \u00B7 zai \u2192 moonshot/work"), std::string::npos) << all;
}

// The list form of the composites' rows: a composite's name fills 14 columns, and the names of
// its sources and of the accounts they may ask fill the column the widest of them measures.
TEST(SettingsWindowComposites, TheListFormPadsTheNamesToTheWidestName)
{
    app::AppState state;
    accounts::CompositeAccount duo;
    duo.name = "duo";
    duo.sources = {{"glm-5", "zai", {}, std::nullopt, false},
                   {"kimi-k2", "moonshot", {}, std::nullopt, false},
                   {"glm-5", "zai", {}, std::nullopt, false}};
    state.models->composites = {duo};
    struct Case {
        const char* name;
        std::vector<std::string> accounts; // this machine's accounts
        app::SettingsRow row;
        std::string begins;
    };
    const uint64_t member = app::member_account_sub(0, 0, 0);
    const Case cases[] = {
        {"the composite", {"zai"}, {app::SettingsRowKind::CompositeEntry, 0},
         "  \u2756 duo           \u21BB round-robin \u00B7 zai \u2192 moonshot \u2192 zai"},
        {"a source, the repeated one widest", {"zai"}, {app::SettingsRowKind::CompositeSource, 0},
         "  \u2502   [1] zai       \u2192  glm-5"},
        {"the repeated source", {"zai"}, {app::SettingsRowKind::CompositeSource, 2},
         "  \u2502   [3] zai#2     \u2192  glm-5"},
        {"a source, an account widest", {"zai", "zai/a-long-name"}, {app::SettingsRowKind::CompositeSource, 1},
         "  \u2502   [2] moonshot         \u2192  kimi-k2"},
        {"an account a source asks", {"zai", "zai/a-long-name"}, {app::SettingsRowKind::CompositeMemberAccount, member},
         "  \u2502       [1] zai              "},
    };
    for (const Case& c : cases) {
        state.models->credential_rows.clear();
        for (const std::string& name : c.accounts) {
            accounts::CredentialSource account;
            account.address = name;
            state.models->credential_rows.push_back(account);
        }
        std::string line;
        settings_row_draw(state, test_util::box_plain_roles(), c.row, false, 80, line);
        EXPECT_TRUE(line.starts_with(c.begins)) << c.name << "\n" << line << "\n" << c.begins;
        EXPECT_EQ(console::styled_text_width(line), 80u) << c.name;
    }
    // The composite's name is a bold heading when colours are on.
    std::string line;
    settings_row_draw(state, test_util::box_colour_roles(), {app::SettingsRowKind::CompositeEntry, 0}, false, 80, line);
    EXPECT_NE(line.find("\x1b[34m\x1b[1mduo"), std::string::npos) << line;
}

TEST(SettingsWindowComposites, TheGridTakesOneColumnPerTwentyNineOfThePage)
{
    struct Case {
        uint64_t page;
        size_t composites;
        std::vector<uint64_t> widths;
    };
    const Case cases[] = {
        {56, 3, {56}},          {57, 3, {28, 28}},      {100, 3, {33, 33, 32}},
        {100, 1, {100}},        {100, 0, {100}},        {200, 2, {100, 99}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composites_grid_widths(c.page, c.composites), c.widths) << c.page << " " << c.composites;
}

// Seven composites on three columns: the rule ends with where the columns shown stand, with an
// arrow on each side that hides some.
TEST(SettingsWindowComposites, TheRuleSaysWhichCompositesAreShown)
{
    app::AppState state;
    for (int i = 1; i <= 7; ++i) {
        accounts::CompositeAccount composite;
        composite.name = "c" + std::to_string(i);
        composite.sources = {{"m", "zai", {}, std::nullopt, false}};
        state.models->composites.push_back(composite);
    }
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    const auto select_composite = [&](uint64_t c) {
        const auto found = std::find(rows.begin(), rows.end(), app::SettingsRow{app::SettingsRowKind::CompositeEntry, c});
        ASSERT_NE(found, rows.end());
        app::settings_select(state, size_t(found - rows.begin()));
    };
    struct Case {
        uint64_t selected;
        size_t scroll;
        std::string_view position; // at the rule's end, before the box's edge
        std::string_view first_name;
    };
    const Case cases[] = {
        {0, 0, " 1\u20133/7 \u25B6 \u2502", "c1"},
        {3, 3, " \u25C0 4\u20136/7 \u25B6 \u2502", "c4"},
        {4, 4, " \u25C0 5\u20137/7 \u2502", "c5"},
        // The column the keys are in stays in view: c7 brings the last three.
        {6, 0, " \u25C0 5\u20137/7 \u2502", "c5"},
    };
    for (const Case& c : cases) {
        select_composite(c.selected);
        state.accounts_window.column_scroll = c.scroll;
        // 120 columns: a page of 100, three columns.
        std::vector<std::string> shown;
        const std::string all = sc_draw_all(state, 120, 16, &shown);
        ASSERT_GE(shown.size(), 12u);
        // The last four lines close the window; above them "+ new composite" and the rule.
        const std::string& rule = shown[shown.size() - 6];
        EXPECT_TRUE(rule.ends_with(c.position)) << rule;
        EXPECT_NE(shown[1].find(std::string("\u2756 ") + std::string(c.first_name)), std::string::npos) << all;
    }
    // One composite in one column: no position.
    state.models->composites.resize(1);
    app::settings_open_section(state, app::SETTINGS_COMPOSITES);
    std::vector<std::string> shown;
    sc_draw_all(state, 60, 16, &shown);
    EXPECT_TRUE(shown[shown.size() - 6].ends_with("\u2500\u2500 \u2502")) << shown[shown.size() - 6];
}

// A source repeating an earlier one's account and model carries "#" and its place among that
// account's sources; the tenth source is marked "[+]".
TEST(SettingsWindowComposites, RepeatedSourcesAreNumberedAndTheTenthIsMarkedPlus)
{
    app::AppState state;
    accounts::CompositeAccount big;
    big.name = "big";
    big.sources = {{"glm", "zai", {}, std::nullopt, false}, {"glm", "zai", {}, std::nullopt, false},
                   {"other", "zai", {}, std::nullopt, false}};
    for (int i = 0; i < 7; ++i)
        big.sources.push_back({"m" + std::to_string(i), "xai", {}, std::nullopt, false});
    state.models->composites = {big};
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    const std::string all = sc_draw_all(state, 60, 24);
    EXPECT_NE(all.find("[1] zai \u2192 glm"), std::string::npos) << all;
    EXPECT_NE(all.find("[2] zai#2 \u2192 glm"), std::string::npos) << all;
    EXPECT_NE(all.find("[3] zai \u2192 other"), std::string::npos) << all;
    EXPECT_NE(all.find("[9] xai \u2192 m5"), std::string::npos) << all;
    EXPECT_NE(all.find("[+] xai \u2192 m6"), std::string::npos) << all;
}

// Without composites the page says how to make one, over the rule and "+ new composite".
TEST(SettingsWindowComposites, AnEmptyPageSaysHowToMakeOne)
{
    app::AppState state;
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    WindowDrawn drawn;
    render::FrameLines lines;
    drawn = settings_window_draw(state, test_util::box_plain_roles(), WindowFrame{100, 16, true}, lines);
    ASSERT_GE(lines.count, 12u);
    const size_t last = lines.count - 5; // above the separator, the status, the hint and the bottom
    EXPECT_NE(lines.lines[1].find("\u2502   No composites yet \u2014 press n or Enter below"), std::string::npos)
        << lines.lines[1];
    EXPECT_NE(lines.lines[last - 1].find("\u2502 \u2500\u2500\u2500"), std::string::npos) << lines.lines[last - 1];
    EXPECT_NE(lines.lines[last].find("\u203A + new composite"), std::string::npos) << lines.lines[last];
    // The cursor stands at the start of the selected "+ new composite".
    ASSERT_TRUE(drawn.cursor);
    EXPECT_EQ(drawn.cursor->first, last);
    EXPECT_EQ(drawn.cursor->second, 18u);
}

// A source's accounts under it in the grid: its own ones numbered in its order, its provider's
// others unticked, each with what stops it (a pause and the time left, or a back end without the
// model) or its usage, and the session's account marked in use.
TEST(SettingsWindowComposites, ASourcesAccountsShowTheirPlaceAndWhatStopsThem)
{
    quarnel::test::limit_registry_reset();
    const uint64_t now = platform::unix_time_millis() / 1000;
    app::AppState state;
    accounts::CompositeAccount crew;
    crew.name = "crew";
    crew.sources = {{"glm-5", "zai", {"zai/b", "zai/a"}, std::nullopt, false}};
    state.models->composites = {crew};
    for (std::string_view name : {"zai/a", "zai/b", "zai/c"}) {
        accounts::CredentialSource row;
        row.address = std::string(name);
        row.selected = name == "zai/c";
        state.models->credential_rows.push_back(row);
    }
    accounts::limit_registry_record_window("zai/a", "glm-5", accounts::WindowKind::Busy, now);
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    const std::string all = sc_draw_all(state, 100, 16);
    EXPECT_NE(all.find("  [1] zai/b  \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500 not asked yet"), std::string::npos)
        << all;
    EXPECT_NE(all.find("  [2] zai/a  paused: provider busy \u00B7 1m"), std::string::npos) << all;
    EXPECT_NE(all.find("  [ ] zai/c  \u2500"), std::string::npos) << all;
    EXPECT_NE(all.find("\u25CF in use"), std::string::npos) << all;
    quarnel::test::limit_registry_reset();
}

// A source none of whose accounts can run its model says so on its own line, before and after
// the model; a source whose account has the model says nothing of it.
TEST(SettingsWindowComposites, ASourceNoAccountCanServeIsMarked)
{
    const test::TempDir config;
    accounts::config_dir_set(config.path().string());
    accounts::claude_home_models_install(
        [](const std::filesystem::path&, std::string_view) -> std::optional<std::vector<accounts::ClaudeModelInfo>> {
            return std::vector<accounts::ClaudeModelInfo>{{"claude-home-9", "", ""}};
        });
    app::AppState state;
    accounts::CompositeAccount crew;
    crew.name = "crew";
    crew.sources = {{"claude-gone", "claude-code", {}, std::nullopt, false},
                    {"claude-home-9", "claude-code", {}, std::nullopt, false}};
    state.models->composites = {crew};
    accounts::CredentialSource row;
    row.address = "claude-code";
    state.models->credential_rows.push_back(row);
    app::settings_window_open(state, app::SETTINGS_COMPOSITES);
    const std::string all = sc_draw_all(state, 100, 16);
    accounts::claude_home_models_install({});
    EXPECT_NE(all.find("[1] claude-code \u2192 \u2717 claude-gone \u00B7 no account has it"), std::string::npos)
        << all;
    EXPECT_NE(all.find("[2] claude-code \u2192 claude-home-9 "), std::string::npos) << all;
}

} // namespace settings_composites_cases
} // namespace quarnel::screen

namespace quarnel::screen {
namespace settings_russian_cases {

// In Russian the preference labels and the card's lines take their Russian twins; the values'
// units and words stay as they are.
TEST(SettingsWindowRussian, ThePreferencePageAndItsCardSpeakRussian)
{
    state::set_ui_language(state::UiLanguage::Russian);
    app::AppState state;
    app::settings_window_open(state, app::SETTINGS_SESSION);
    render::FrameLines lines;
    (void)settings_window_draw(state, test_util::box_plain_roles(), WindowFrame{110, 30, true}, lines);
    state::set_ui_language(state::UiLanguage::English);
    std::string all;
    for (size_t i = 0; i < lines.count; ++i)
        all += lines.lines[i] + "\n";
    EXPECT_NE(all.find("\u0425\u043e\u0434\u043e\u0432 \u0437\u0430 \u0445\u043e\u0434"), std::string::npos) << all;
    EXPECT_NE(all.find("\u0417\u043d\u0430\u0447\u0435\u043d\u0438\u0435"), std::string::npos) << all;
    EXPECT_NE(all.find("200 \u043f\u043e \u0443\u043c\u043e\u043b\u0447\u0430\u043d\u0438\u044e"), std::string::npos) << all;
    // The values' words and units are Russian too, and a label wider than its column keeps a
    // blank before its value, as the card's label does.
    EXPECT_NE(all.find("32 \u041a\u0438\u0411"), std::string::npos) << all;
    EXPECT_NE(all.find("[\u221a] \u0432\u043a\u043b."), std::string::npos) << all;
    EXPECT_NE(all.find("\u0438\u043d\u0441\u0442\u0440\u0443\u043c\u0435\u043d\u0442\u043e\u0432 \u21bb 120k"), std::string::npos) << all;
    EXPECT_NE(all.find("\u0417\u043d\u0430\u0447\u0435\u043d\u0438\u0435 200"), std::string::npos) << all;
}

// The sidebar's rows on the Appearance page say what each choice does in Russian.
// The account form's box: its title names the provider being added, and its labels keep their
// column (a Russian label as wide as the column keeps a blank before its value).
TEST(SettingsWindowRussian, TheAccountFormsBoxIsTitledAndSpeaksRussian)
{
    app::AccountForm form = app::account_form_new(app::account_provider_choices({}));
    form.search = "custom";
    form.selected = *app::provider_list_nth_match(form, 0);
    app::provider_list_choose(form);
    ASSERT_TRUE(form.fields_stage);
    form.base_url = "http://127.0.0.1:9/v1";
    const std::vector<std::string> english = account_form_box_lines(form, test_util::box_plain_roles(), 72, 40);
    EXPECT_TRUE(english[0].starts_with("\u256D A new account \u2014 custom \u2500")) << english[0];
    EXPECT_EQ(console::styled_text_width(english[0]), 72u);
    EXPECT_NE(settings_window_cases::sc_join(english).find("\u203A base url   http://127.0.0.1:9/v1"), std::string::npos) << settings_window_cases::sc_join(english);
    EXPECT_NE(settings_window_cases::sc_join(english).find("\u2014 omit | disable | native:VALUE (optional)"), std::string::npos);

    state::set_ui_language(state::UiLanguage::Russian);
    const std::vector<std::string> russian = account_form_box_lines(form, test_util::box_plain_roles(), 72, 40);
    state::set_ui_language(state::UiLanguage::English);
    const std::string all = settings_window_cases::sc_join(russian);
    EXPECT_TRUE(russian[0].starts_with("\u256D \u041D\u043E\u0432\u044B\u0439 \u0430\u043A\u043A\u0430\u0443\u043D\u0442 \u2014 custom"))
        << russian[0];
    EXPECT_NE(all.find("\u203A \u0431\u0430\u0437\u043E\u0432\u044B\u0439 URL http://127.0.0.1:9/v1"), std::string::npos)
        << all;
    EXPECT_NE(all.find("\u2014 omit | disable | native:\u0417\u041D\u0410\u0427\u0415\u041D\u0418\u0415 "
                       "(\u043D\u0435\u043E\u0431\u044F\u0437\u0430\u0442\u0435\u043B\u044C\u043D\u043E)"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("[ \u0441\u043E\u0445\u0440\u0430\u043D\u0438\u0442\u044C \u0430\u043A\u043A\u0430\u0443\u043D\u0442 ]"),
              std::string::npos)
        << all;
    for (const std::string& line : russian)
        EXPECT_EQ(console::styled_text_width(line), 72u) << line;
}

TEST(SettingsWindowRussian, TheSidebarChoicesOfAppearanceSpeakRussian)
{
    state::set_ui_language(state::UiLanguage::Russian);
    app::AppState state;
    app::settings_window_open(state, app::SETTINGS_APPEARANCE);
    app::settings_select(state, app::settings_rows(state).size() - 1);
    render::FrameLines lines;
    (void)settings_window_draw(state, test_util::box_plain_roles(), WindowFrame{110, 30, true}, lines);
    state::set_ui_language(state::UiLanguage::English);
    std::string all;
    for (size_t i = 0; i < lines.count; ++i)
        all += lines.lines[i] + "\n";
    for (const std::string_view russian : {"\u043e\u0442 120 \u043a\u043e\u043b\u043e\u043d\u043e\u043a",
                                           "\u043f\u043e \u0441\u0442\u0440\u043e\u043a\u0435",
                                           "\u0441\u043a\u0440\u044b\u0442\u0430",
                                           "52 \u043a\u043e\u043b\u043e\u043d\u043a\u0438 \u043e\u0442 138"})
        EXPECT_NE(all.find(russian), std::string::npos) << russian << "\n" << all;
    EXPECT_EQ(all.find("columns"), std::string::npos) << all;
}

} // namespace settings_russian_cases
} // namespace quarnel::screen

namespace quarnel::screen {
namespace account_form_box_cases {

// The box's size: its width from the providers' entries within the screen, its height from the
// matches or from the fields stage's lines; a box cut by the rows gives up its hint lines and
// its rules before its fields, and keeps its button line while every field has a line.
TEST(AccountFormBox, ItsSizeAndWhatALowBoxGivesUpFirst)
{
    app::ProviderChoice custom;
    custom.name = "custom";
    custom.description = std::string(200, 'w').insert(50, " ").insert(120, " ").insert(190, " ");
    app::ProviderChoice narrow;
    narrow.name = "zai";
    narrow.description = "Z.ai \u00B7 signed in";
    for (const uint64_t screen_width : {uint64_t(39), uint64_t(100)})
        EXPECT_EQ(account_form_width({narrow}, screen_width), screen_width == 39 ? 37u : 72u) << screen_width;
    EXPECT_EQ(account_form_width({custom}, 100), 96u) << "a wide entry widens the box to the screen less 4";

    std::vector<app::ProviderChoice> many(12, custom);
    app::AccountForm list = app::account_form_new(many);
    for (const size_t matches : {size_t(3), size_t(11), size_t(12)}) {
        list.providers.assign(many.begin(), many.begin() + std::ptrdiff_t(matches));
        EXPECT_EQ(account_form_height(list, 72), std::min<uint64_t>(matches + 4, 16)) << matches;
    }

    app::AccountForm form = app::account_form_new({custom});
    app::provider_list_choose(form);
    ASSERT_EQ(app::account_form_fields(form).size(), 6u);
    struct Case {
        uint64_t rows;
        uint64_t hint_lines;
        bool rule_after;
        bool rule_before;
        uint64_t height;
    };
    // Six fields (the button one of them) and the borders take 8 lines; the hint wraps to four
    // lines and counts three.
    const Case cases[] = {
        {30, 3, true, true, 13}, {12, 2, true, true, 12}, {11, 1, true, true, 11}, {10, 1, false, true, 10},
        {9, 1, false, false, 9}, {8, 0, false, false, 8},  {7, 0, false, false, 7},
    };
    for (const Case& c : cases) {
        const AccountFormLayout layout = account_form_layout(form, 72, c.rows);
        EXPECT_EQ(layout.hint_lines, c.hint_lines) << c.rows;
        EXPECT_EQ(layout.rule_after, c.rule_after) << c.rows;
        EXPECT_EQ(layout.rule_before, c.rule_before) << c.rows;
        EXPECT_EQ(layout.height, c.height) << c.rows;
        const std::vector<std::string> lines = account_form_box_lines(form, test_util::box_plain_roles(), 72, c.rows);
        ASSERT_EQ(lines.size(), c.height) << c.rows;
        const bool button = lines[lines.size() - 2].find("[ save the account ]") != std::string::npos;
        EXPECT_EQ(button, c.rows >= 8) << c.rows << "\n" << lines[lines.size() - 2];
        if (c.hint_lines > 0) {
            EXPECT_NE(lines[c.hint_lines].find("\u2026"), std::string::npos) << "the rest cut: " << lines[c.hint_lines];
        }
    }
    // The focused button carries the focus marker before its blank label.
    form.focus = app::AccountFormField::Button;
    const std::vector<std::string> lines = account_form_box_lines(form, test_util::box_plain_roles(), 72, 30);
    EXPECT_NE(lines[lines.size() - 2].find("\u2502 \u203A            [ save the account ]"), std::string::npos)
        << lines[lines.size() - 2];
    // A search counts its matches among all the providers, in the plural whatever the numbers.
    app::AccountForm searched = app::account_form_new({narrow});
    app::provider_list_type(searched, "z");
    EXPECT_NE(account_form_box_lines(searched, test_util::box_plain_roles(), 72, 30)[1].find("1/1 providers"),
              std::string::npos);
    EXPECT_NE(account_form_box_lines(list, test_util::box_plain_roles(), 72, 30)[1].find("12 providers"),
              std::string::npos);
}

} // namespace account_form_box_cases

namespace theme_strip_cases {

// A palette's row draws its strip after the name column; on the highlighted row each square's
// reset is followed by the selection style again, so the band runs on behind the strip.
TEST(SettingsThemeRow, TheStripKeepsTheSelectionsBackground)
{
    app::AppState state;
    app::ThemePickerState& picker = state.accounts_window.theme_picker;
    picker.swatches.assign(app::THEME_PICKER_ROWS, {});
    const std::string square = "\u25A0";
    std::string strip;
    for (int i = 0; i < 8; ++i)
        strip += "\x1b[3" + std::to_string(i % 8) + "m" + square + "\x1b[0m";
    picker.swatches[1] = strip;
    const app::SettingsRow dark{app::SettingsRowKind::Theme, 1};

    std::string line;
    settings_row_draw(state, test_util::box_colour_roles(), dark, false, 60, line);
    EXPECT_NE(line.find(strip), std::string::npos) << line;
    EXPECT_EQ(console::styled_text_width(line), 60u);

    line.clear();
    settings_row_draw(state, test_util::box_colour_roles(), dark, true, 60, line);
    const size_t from = line.find("\x1b[30m" + square);
    ASSERT_NE(from, std::string::npos) << line;
    for (size_t at = line.find("\x1b[0m", from), squares = 0; squares < 8; at = line.find("\x1b[0m", at + 1), ++squares) {
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line.compare(at + 4, 4, "\x1b[7m"), 0) << squares << ": " << line;
    }
    EXPECT_EQ(console::styled_text_width(line), 60u);

    // Without room for eight cells after the name column the row ends there.
    line.clear();
    settings_row_draw(state, test_util::box_colour_roles(), dark, false, 32, line);
    EXPECT_EQ(line.find(square), std::string::npos) << line;
    // Rows never built (the section not shown yet) draw no strip.
    picker.swatches.clear();
    line.clear();
    settings_row_draw(state, test_util::box_plain_roles(), dark, false, 60, line);
    EXPECT_EQ(line.find(square), std::string::npos) << line;
}

} // namespace theme_strip_cases
} // namespace quarnel::screen
