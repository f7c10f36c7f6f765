// The Accounts section's rows: accounts under their providers in byte order, each provider's
// accounts in list order, the list's end and the action rows; the search by name and alias.
#include "app/models/settings_card.h"
#include "app/models/settings_window.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

AppState accounts_state(std::initializer_list<std::string_view> names)
{
    AppState state;
    for (std::string_view name : names) {
        accounts::CredentialSource source;
        source.address = std::string(name);
        source.label = "auth.json";
        state.models.credential_rows.push_back(source);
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
}

TEST(SettingsAccountRows, WithoutAccountsOnlyTheAddRowRemains)
{
    AppState state = accounts_state({});
    EXPECT_EQ(row_words(state), (std::vector<std::string>{"add"}));
}

TEST(SettingsAccountRows, TheCardOfAnAccountShowsItsFactsAndItsQuestions)
{
    AppState state = accounts_state({"kimi"});
    accounts::CredentialSource& kimi = state.models.credential_rows[0];
    kimi.endpoint = "https://api.example.test/v1";
    kimi.selected = true;
    kimi.subscription = true;
    std::vector<CardLineKind> kinds;
    for (const CardLine& line : settings_card_lines(state))
        kinds.push_back(line.kind);
    // A subscription's catalog is its own: no line asks for it again.
    EXPECT_EQ(kinds, (std::vector<CardLineKind>{CardLineKind::Field, CardLineKind::Field, CardLineKind::Field,
                                                CardLineKind::Heading, CardLineKind::CheckBalance}));
    EXPECT_EQ(card_field_value(kimi, CardField::Address), "https://api.example.test/v1");
    kimi.subscription = false;
    EXPECT_EQ(settings_card_lines(state).back().kind, CardLineKind::RefreshCatalog);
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

} // namespace
} // namespace quarnel::app
