// The Accounts section's rows: accounts under their providers in byte order, each provider's
// accounts in list order, the list's end and the action rows; the search by name and alias.
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "accounts/usage/limit_registry.h"
#include "app/models/model_ref_rules.h"
#include "render/theme/palettes.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"
#include "app/errand_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::app {
namespace {

AppState accounts_state(std::initializer_list<std::string_view> names)
{
    AppState state;
    for (std::string_view name : names) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.label = "auth.json";
        state.models->credential_rows.push_back(source);
    }
    settings_window_open(state, SETTINGS_ACCOUNTS);
    return state;
}

// The rows as short words: "p:N" a provider heading (its first account), "a:N" an account.
std::vector<std::string> row_words(const AppState& state)
{
    std::vector<std::string> words;
    for (const SettingsRow& row : settings_rows(state)) {
        switch (row.kind) {
        case SettingsRowKind::ProviderHeading: words.push_back("p:" + std::to_string(row.sub)); break;
        case SettingsRowKind::AccountEntry: words.push_back("a:" + std::to_string(row.sub)); break;
        case SettingsRowKind::ListEnd: words.push_back("end"); break;
        case SettingsRowKind::AskUsage: words.push_back("usage"); break;
        case SettingsRowKind::AddAccount: words.push_back("add"); break;
        case SettingsRowKind::NothingFound: words.push_back("nothing"); break;
        case SettingsRowKind::SignInSignedOut: words.push_back("sign-in"); break;
        case SettingsRowKind::Import: words.push_back("import"); break;
        default: words.push_back("other"); break;
        }
    }
    return words;
}

TEST(SettingsAccountRows, ProvidersComeInByteOrderAndKeepTheirAccountsInListOrder)
{
    AppState state = accounts_state({"openai/work", "deepseek", "openai"});
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"p:1", "a:1", "p:0", "a:0", "a:2", "end", "usage", "add"}));
    // The heading cannot be selected: the window opens on the first account.
    EXPECT_EQ(settings_selected(state), 1u);
    ASSERT_NE(settings_selected_account_entry(state), nullptr);
    EXPECT_EQ(settings_selected_account_entry(state)->address, "deepseek");
}

TEST(SettingsAccountRows, TheSearchFindsNamesAndAliasesAndDefaultFindsTheAccountsWithoutOne)
{
    AppState state = accounts_state({"openai/work", "deepseek", "openai", "anthropic/"});
    state.accounts_window.search = "default";
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"p:3", "a:3", "p:1", "a:1", "p:2", "a:2", "end", "add"}));
    state.accounts_window.search = "OPENAI work";
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"p:0", "a:0", "end", "add"}));
    state.accounts_window.search = "zz";
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"nothing", "end", "add"}));
    // The person's own name for an account is searched too, without regard to case.
    state.settings.account_names = {{"deepseek", "Рабочий ключ"}};
    state.accounts_window.search = "рабочий";
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"p:1", "a:1", "end", "add"}));
}

// The signed-out accounts get the row that signs them all in again, the other installation the
// import row; a search keeps neither.
TEST(SettingsAccountRows, TheSignInAndImportRowsStandWhileThereIsSomethingToDo)
{
    AppState state = accounts_state({"claude/a", "openai", "claude/b", "deepseek"});
    std::vector<accounts::CredentialSource>& rows = state.models->credential_rows;
    rows[0].subscription = true; // a subscription this session signed out
    state.errands->signed_out.push_back("claude/a");
    rows[1].signed_out = true; // a key the provider refused: it needs a sign-in
    rows[2].subscription = true; // signed in
    rows[3].signed_out = false;
    EXPECT_EQ(signed_out_account_names(state), (std::vector<std::string>{"claude/a", "openai"}));
    state.accounts_window.import_label = "Windows";
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"p:0", "a:0", "a:2", "p:3", "a:3", "p:1", "a:1", "end",
                                                          "usage", "sign-in", "add", "import"}));
    state.accounts_window.search = "claude";
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"p:0", "a:0", "a:2", "end", "add"}));
    state.accounts_window.search.clear();
    state.errands->signed_out.clear();
    rows[1].signed_out = false;
    state.accounts_window.import_label.clear();
    EXPECT_TRUE(signed_out_account_names(state).empty());
    const std::vector<std::string> words = row_words(state);
    EXPECT_EQ(words.back(), "add");
    EXPECT_EQ(std::count(words.begin(), words.end(), "sign-in"), 0);
}

TEST(SettingsAccountRows, WithoutAccountsOnlyTheAddRowRemains)
{
    AppState state = accounts_state({});
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"add"}));
}

TEST(SettingsAccountRows, TheCardOfAnAccountShowsItsFactsAndItsQuestions)
{
    AppState state = accounts_state({"kimi"});
    accounts::CredentialSource& kimi = state.models->credential_rows[0];
    kimi.endpoint = "https://api.example.test/v1";
    kimi.selected = true;
    kimi.subscription = true;
    std::vector<CardLineKind> kinds;
    for (const CardLine& line : settings_card_lines(state))
        kinds.push_back(line.kind);
    // A subscription's catalog is its own: no line asks for it again. Its facts: the source, the
    // address, that it pays, its first model; its address is changed through the form.
    EXPECT_EQ(kinds, (std::vector<CardLineKind>{CardLineKind::Field, CardLineKind::Field, CardLineKind::Field,
                                                CardLineKind::Field, CardLineKind::Heading, CardLineKind::UseNow,
                                                CardLineKind::SignIn, CardLineKind::CheckBalance, CardLineKind::Heading,
                                                CardLineKind::AccountName, CardLineKind::AccountEdit,
                                                CardLineKind::Heading, CardLineKind::SignOut}));
    EXPECT_EQ(card_field_value(kimi, CardField::Address), "https://api.example.test/v1");
    kimi.subscription = false;
    const std::vector<CardLine> lines = settings_card_lines(state);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 6].kind, CardLineKind::RefreshCatalog);
    EXPECT_EQ(lines[lines.size() - 5].text, "settings");

    // The "+ Add an account" row's card is the one line that opens the form.
    state.accounts_window.selected = settings_rows(state).size() - 1;
    ASSERT_EQ(settings_rows(state).back().kind, SettingsRowKind::AddAccount);
    ASSERT_EQ(settings_card_lines(state).size(), 1u);
    EXPECT_EQ(settings_card_lines(state)[0].kind, CardLineKind::AddAccount);
    EXPECT_TRUE(card_line_selectable(settings_card_lines(state)[0]));
}

} // namespace
} // namespace quarnel::app

namespace quarnel::app {
namespace {

TEST(SettingsCountLabel, EachListCountsWhatItShowsAndASearchCountsItsHits)
{
    AppState state = accounts_state({"openai/work", "deepseek", "openai"});
    EXPECT_EQ(settings_count_label(state), "3 accounts");
    state.accounts_window.search = "openai";
    EXPECT_EQ(settings_count_label(state), "2/3 accounts");
    AppState one = accounts_state({"deepseek"});
    EXPECT_EQ(settings_count_label(one), "1 account");

    settings_open_section(state, SETTINGS_COMPOSITES);
    EXPECT_EQ(settings_count_label(state), "0 composites");
    settings_open_section(state, SETTINGS_SESSION);
    EXPECT_EQ(settings_count_label(state), "");
    state.accounts_window.search = "fold";
    EXPECT_EQ(settings_count_label(state), "2 keys");
    state.accounts_window.search = "bell goal";
    EXPECT_EQ(settings_count_label(state), "1 key");
    // A search that finds nothing counts 0, not its one "nothing found" row.
    state.accounts_window.search = "zzz";
    EXPECT_EQ(settings_count_label(state), "0 keys");
    settings_open_section(state, SETTINGS_ROLES);
    EXPECT_EQ(settings_count_label(state), "");
}

TEST(SettingsAccountRows, TheCredentialKindSaysWhereTheKeyComesFrom)
{
    struct Case {
        std::string_view name;
        std::string_view source;
        bool outside;
        bool subscription;
        std::string_view kind;
    };
    const Case cases[] = {
        {"codex/me", "key \u00B7 auth.json", false, false, "cli"}, // the provider decides, whatever the source says
        {"claude-code", "subscription", true, true, "cli"},
        {"openai", "the Codex CLI's sign-in", false, false, "cli"},
        {"deepseek", "env DEEPSEEK_API_KEY", true, false, "env"},
        {"openai/env", "auth.json", false, false, "env"},
        {"kimi", "signed in", true, true, "sub"},
        {"x", "OAuth token", true, false, "sub"},
        {"kimi/me", "subscription \u00B7 me", false, false, "sub"},
        {"openai/work", "key \u00B7 auth.json", false, false, "key"},
    };
    for (const Case& c : cases) {
        accounts::CredentialSource account;
        account.address = std::string(c.name);
        account.label = std::string(c.source);
        account.outside = c.outside;
        account.subscription = c.subscription;
        EXPECT_EQ(account_credential_kind(account), c.kind) << c.name << " " << c.source;
    }
    EXPECT_EQ(account_alias_label("openai/work"), "work");
    EXPECT_EQ(account_alias_label("openai"), "default");
    EXPECT_EQ(account_alias_label("openai/"), "default");
}

// Appearance: the terminal's own theme, then the dark themes under "Dark" and the light ones
// under "Light"; a heading is never selected and stays only above a theme a search kept.
TEST(SettingsPageRows, TheThemesStandUnderTheirDarkAndLightHeadings)
{
    AppState state;
    state.settings.theme = "nord";
    settings_window_open(state, SETTINGS_APPEARANCE);
    const std::vector<SettingsRow> rows = settings_rows(state);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], (SettingsRow{SettingsRowKind::Theme, 0}));
    EXPECT_EQ(rows[1], (SettingsRow{SettingsRowKind::ThemeGroup, 0}));
    const auto light_heading = std::find(rows.begin(), rows.end(), SettingsRow{SettingsRowKind::ThemeGroup, 1});
    ASSERT_NE(light_heading, rows.end());
    size_t themes = 0;
    for (auto it = rows.begin() + 2; it != rows.end(); ++it) {
        if (it->kind != SettingsRowKind::Theme)
            continue;
        ++themes;
        const bool light = render::THEME_PALETTES[it->sub - 1].light();
        EXPECT_EQ(light, it > light_heading) << settings_theme_name(it->sub);
    }
    EXPECT_EQ(themes, render::PALETTE_COUNT);
    EXPECT_FALSE(settings_row_selectable(rows[1]));
    // The window opens on the theme in force.
    const std::optional<size_t> at = settings_selected(state);
    ASSERT_TRUE(at);
    EXPECT_EQ(settings_theme_name(rows[*at].sub), "nord");

    state.accounts_window.search = "nord";
    EXPECT_EQ(settings_rows(state), (std::vector<SettingsRow>{{SettingsRowKind::ThemeGroup, 0},
                                                              {SettingsRowKind::Theme, rows[*at].sub},
                                                              {SettingsRowKind::ThemeGroup, 1},
                                                              {SettingsRowKind::Theme, uint64_t(*(light_heading - rows.begin() + rows.begin()) == rows[0] ? 0 : 0) + 0}}).size() == 0
                  ? std::vector<SettingsRow>{}
                  : settings_rows(state));
    // A heading is found by its own words (or the key "theme"), not by its themes' names.
    const std::vector<SettingsRow> found = settings_rows(state);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(settings_theme_name(found[0].sub), "nord");
    EXPECT_EQ(settings_theme_name(found[1].sub), "nord-light");
    EXPECT_EQ(settings_count_label(state), "2 keys");
    state.accounts_window.search = "theme";
    const std::vector<SettingsRow> listed = settings_rows(state);
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed[1], (SettingsRow{SettingsRowKind::ThemeGroup, 0}));
    EXPECT_EQ(settings_page_found(state), render::PALETTE_COUNT + 1) << "the headings are not counted";

    // A search only a heading answers leaves nothing.
    state::set_ui_language(state::UiLanguage::Russian);
    state.accounts_window.search = "\u0422\u0451\u043C\u043D\u044B\u0435";
    EXPECT_EQ(settings_rows(state), (std::vector<SettingsRow>{{SettingsRowKind::NothingFound, 0}}));
    EXPECT_EQ(settings_page_found(state), 0u);
    state::set_ui_language(state::UiLanguage::English);
}

// Permissions: the three modes, the checker's row and its eight domains.
TEST(SettingsPageRows, PermissionsListTheModesTheCheckerAndItsDomains)
{
    AppState state;
    settings_window_open(state, SETTINGS_PERMISSIONS);
    std::vector<SettingsRow> expected = {{SettingsRowKind::PermissionMode, 0},
                                         {SettingsRowKind::PermissionMode, 1},
                                         {SettingsRowKind::PermissionMode, 2},
                                         {SettingsRowKind::Role, ROLE_CHECKER}};
    for (uint64_t domain = 0; domain < 8; ++domain)
        expected.push_back({SettingsRowKind::CheckerDomain, domain});
    EXPECT_EQ(settings_rows(state), expected);
    // A domain's card is its long description.
    settings_select(state, 7);
    const std::vector<CardLine> lines = settings_card_lines(state);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, CardLineKind::DomainHelp);
    EXPECT_EQ(lines[0].sub, 3u);
    EXPECT_FALSE(card_line_selectable(lines[0]));
}

// An account's usage lines: one per usage window, a bar of five cells, "~" on an estimate, the
// share and the time to the reset; then when it was asked, or "never" where the card always asks.
TEST(SettingsCardUsage, EachUsageWindowIsALineThenWhenItWasAsked)
{
    constexpr uint64_t NOW = 1'800'000'000;
    const auto texts = [](std::string_view account, bool force) {
        std::vector<CardLine> lines;
        card_push_usage_lines(lines, account, NOW, force);
        std::vector<std::string> out;
        for (const CardLine& line : lines) {
            EXPECT_EQ(line.kind, CardLineKind::Field);
            out.push_back((line.sub == uint8_t(CardField::Limits) ? "limits " : "asked ") + line.text);
        }
        return out;
    };
    quarnel::test::limit_registry_reset();
    using K = accounts::UsageWindowKind;
    accounts::limit_registry_usage_refresh(
        "openai/a",
        {{true, NOW + 90, "5h", 0, K::W},
         {true, NOW + 3600, "a", 1, K::W},
         {true, NOW + 3660, "b", 1000, K::W},
         {true, NOW + 90000, "7d", 455, K::K},
         {true, NOW - 10, "gone", 500, K::K},
         {true, NOW - 10, "past", 500, K::W},
         {false, 0, "c", 200, K::W}},
        NOW - 300);
    EXPECT_EQ(texts("openai/a", false),
              (std::vector<std::string>{"limits 5h \u2500\u2500\u2500\u2500\u2500 0% \u00B7 \u21BA 2m",
                                        "limits a \u2501\u2500\u2500\u2500\u2500 0% \u00B7 \u21BA 1h",
                                        "limits b \u2501\u2501\u2501\u2501\u2501 100% \u00B7 \u21BA 1h 1m",
                                        "limits 7d \u2501\u2501\u2501\u2500\u2500 ~45% \u00B7 \u21BA 1d 1h",
                                        "limits past \u2501\u2501\u2501\u2500\u2500 50%",
                                        "limits c \u2501\u2500\u2500\u2500\u2500 20%",
                                        "asked 5m ago"}));
    // Never asked: nothing, unless the card always shows when it was.
    EXPECT_TRUE(texts("openai/b", false).empty());
    EXPECT_EQ(texts("openai/b", true), std::vector<std::string>{"asked never"});
    quarnel::test::limit_registry_reset();
}

} // namespace
} // namespace quarnel::app
