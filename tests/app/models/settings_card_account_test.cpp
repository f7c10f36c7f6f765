// An account's own card (F3 → Accounts): "Use now" first; cursor-agent's sign-in offered to a
// Cursor account only; its host among its provider's choices in place of the API address form;
// the AccessKey form where it keeps one; the history line unless its provider offers no choice;
// and the facts its model list gives: the load's status, the catalog and its first model.
#include "app/models/settings_card.h"

#include <gtest/gtest.h>

#include "app/models/model_lists.h"
#include "app/models/models_state.h"
#include "app/models/settings_window.h"
#include "state/lang/lang.h"

namespace quarnel::app {
namespace {

// The window open on Accounts with the one account.
AppState card_state(const accounts::CredentialSource& source)
{
    AppState state;
    state.models->credential_rows.push_back(source);
    settings_window_open(state, SETTINGS_ACCOUNTS);
    return state;
}

accounts::CredentialSource account_named(std::string_view address)
{
    accounts::CredentialSource source;
    source.address = std::string(address);
    source.label = "key · auth.json";
    return source;
}

// The account's settings lines (after "settings") as words; the fields and headings left out.
std::string settings_words(const AppState& state)
{
    std::string words;
    bool settings = false;
    for (const CardLine& line : settings_card_lines(state)) {
        if (line.kind == CardLineKind::Heading) {
            settings = line.text == "settings";
            continue;
        }
        if (line.kind == CardLineKind::ImportCursorAgent)
            words += (words.empty() ? "" : " ") + std::string("import");
        if (!settings)
            continue;
        std::string word;
        switch (line.kind) {
        case CardLineKind::AccountName: word = "name"; break;
        case CardLineKind::Host: word = "host"; break;
        case CardLineKind::AccountEdit: word = line.sub == 1 ? "accesskey" : "address"; break;
        case CardLineKind::History: word = std::string(card_line_label(line)); break;
        default: word = "?"; break;
        }
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

TEST(SettingsCardAccount, EachAccountGetsTheSettingsLinesItsProviderOffers)
{
    struct Case {
        std::string_view address;
        std::optional<std::string> endpoint;
        std::optional<std::string> access_key;
        bool hosts;
        uint8_t store;
        std::string_view words;
    };
    const Case cases[] = {
        {"cursor/work", std::nullopt, std::nullopt, false, 2, "import name"},
        {"cursor", std::nullopt, std::nullopt, false, 2, "import name"},
        // Only the provider part "cursor" is Cursor's.
        {"cursor2", std::nullopt, std::nullopt, false, 2, "name"},
        // A key stored without an address of its own (auth.json keeps it empty) is served at the
        // provider's own: there is no address to change.
        {"deepseek", "", std::nullopt, false, 2, "name"},
        {"cursor/key", "", std::nullopt, false, 2, "import name"},
        {"deepseek/proxy", "https://proxy.example/v1", std::nullopt, false, 2, "name address"},
        // With host choices the Host line stands in place of the address form.
        {"kimi", "", std::nullopt, true, 2, "name host"},
        {"alibaba", "https://dashscope.example/v1", "LTAI…xyz", false, 2, "name address accesskey"},
        {"gemini-interactions", std::nullopt, std::nullopt, false, 0, "name History: local \u2192 cloud"},
        {"gemini-interactions/kept", std::nullopt, std::nullopt, false, 1, "name History: cloud \u2192 local"},
    };
    for (const Case& c : cases) {
        accounts::CredentialSource source = account_named(c.address);
        source.endpoint = c.endpoint;
        source.access_key_hint = c.access_key;
        if (c.hosts)
            source.hosts = {{"api.kimi.com", ""}, {"api.moonshot.ai", "https://api.moonshot.ai/coding/v1"}};
        source.interactions_store = c.store;
        const AppState state = card_state(source);
        EXPECT_EQ(settings_words(state), c.words) << c.address;
        // Part A opens on "Use now".
        const std::vector<CardLine> lines = settings_card_lines(state);
        const std::optional<size_t> first = card_first_selectable(lines, 0);
        ASSERT_TRUE(first) << c.address;
        EXPECT_EQ(lines[*first].kind, CardLineKind::UseNow) << c.address;
    }
}

// The address field stands only for an account with an address of its own, and shows it.
TEST(SettingsCardAccount, TheAddressFieldShowsTheAccountsOwnAddressOnly)
{
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"https://proxy.example/v1", "https://proxy.example/v1"},
    };
    for (const auto& [endpoint, shown] : cases) {
        accounts::CredentialSource source = account_named("cursor/key");
        source.endpoint = endpoint;
        EXPECT_EQ(card_account_has_address(source), shown.has_value()) << endpoint.value_or("none");
        const AppState state = card_state(source);
        std::optional<std::string> field;
        for (const CardLine& line : settings_card_lines(state))
            if (line.kind == CardLineKind::Field && line.sub == uint8_t(CardField::Address))
                field = card_field_value(source, CardField::Address);
        EXPECT_EQ(field, shown) << endpoint.value_or("none");
    }
}

TEST(SettingsCardAccount, TheHostIsTheChoiceOfTheAddressElseTheAddress)
{
    accounts::CredentialSource kimi = account_named("kimi");
    kimi.hosts = {{"api.kimi.com", ""}, {"api.moonshot.ai", "https://api.moonshot.ai/coding/v1"}};
    EXPECT_EQ(card_account_host_text(kimi), "api.kimi.com") << "no address is the first host's";
    kimi.endpoint = "https://api.moonshot.ai/coding/v1";
    EXPECT_EQ(card_account_host_text(kimi), "api.moonshot.ai");
    kimi.endpoint = "https://elsewhere.example/v1";
    EXPECT_EQ(card_account_host_text(kimi), "https://elsewhere.example/v1");
    EXPECT_EQ(card_account_host_text(account_named("deepseek")), "");
}

TEST(SettingsCardAccount, TheFactsOfTheModelListAndItsFirstModel)
{
    accounts::CredentialSource source = account_named("openai/env");
    source.endpoint.reset();
    AppState state = card_state(source);
    const auto field = [&](CardField which) -> std::optional<std::string> {
        for (const CardLine& line : settings_card_lines(state))
            if (line.kind == CardLineKind::Field && line.sub == uint8_t(which))
                return line.text;
        return std::nullopt;
    };
    // No model list yet: no catalog to speak of, and no model.
    EXPECT_FALSE(field(CardField::Catalog));
    EXPECT_EQ(field(CardField::Model), "none yet");
    // An environment key's list goes by its provider's name.
    ModelListState list;
    list.account = "openai";
    list.text = "taken today";
    state.models->list_states.push_back(list);
    EXPECT_EQ(field(CardField::Catalog), "taken today");
    EXPECT_FALSE(field(CardField::Status)) << "a load without a note has no status";
    state.models->list_states[0].note = "the catalog could not be read: 401";
    EXPECT_EQ(field(CardField::Status), "the catalog could not be read: 401");
    AccountsModelRow first;
    first.account = "openai";
    first.model = "gpt-first";
    AccountsModelRow second = first;
    second.model = "gpt-second";
    state.models->accounts_models = {first, second};
    EXPECT_EQ(field(CardField::Model), "gpt-first");
    // An account of that very name owns the bare list; the environment key then has none.
    state.models->credential_rows.push_back(account_named("openai"));
    settings_window_open(state, SETTINGS_ACCOUNTS);
    const std::vector<SettingsRow> rows = settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == SettingsRowKind::AccountEntry && rows[i].sub == 0)
            settings_select(state, i);
    ASSERT_EQ(settings_selected_account_entry(state)->address, "openai/env");
    EXPECT_FALSE(field(CardField::Catalog));
}

// An account the window takes in says that its catalog is not read yet until a list arrives for
// it; a read that never lands (its refresh failed) leaves it saying so, not blank.
TEST(SettingsCardAccount, TheCatalogIsNotReadYetUntilItsListArrives)
{
    AppState state = card_state(account_named("deepseek/work"));
    const auto catalog = [&]() -> std::optional<std::string> {
        for (const CardLine& line : settings_card_lines(state))
            if (line.kind == CardLineKind::Field && line.sub == uint8_t(CardField::Catalog))
                return line.text;
        return std::nullopt;
    };
    ASSERT_TRUE(settings_models_accounts_add(state));
    EXPECT_EQ(catalog(), "not read yet");
    state::set_ui_language(state::UiLanguage::Russian);
    state.models->list_states.clear();
    EXPECT_TRUE(settings_models_accounts_add(state));
    EXPECT_EQ(catalog(), "ещё не прочитано");
    state::set_ui_language(state::UiLanguage::English);
    ModelListResult list;
    list.models.push_back({"deep-coder", "", 0});
    app_model_list_change(state, std::move(list), "deepseek/work");
    EXPECT_EQ(catalog(), "not asked yet");
}

TEST(SettingsCardAccount, TheDefaultValuesOfTheAddressAndTheCloudAndTheirRussian)
{
    accounts::CredentialSource source = account_named("alibaba");
    source.endpoint = "";
    source.access_key_hint = "";
    EXPECT_EQ(card_field_value(source, CardField::Address), "the provider's own");
    EXPECT_EQ(card_field_value(source, CardField::Cloud), "none \u2014 the balance and the bill need one");
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(card_field_value(source, CardField::Address), "адрес провайдера");
    CardLine import{CardLineKind::ImportCursorAgent, 0, {}};
    EXPECT_EQ(card_line_label(import), "Взять вход cursor-agent");
    EXPECT_EQ(card_history_label(1), "История: облако \u2192 локально");
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::app
