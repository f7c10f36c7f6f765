// An account's card offers its sign-in and its sign-out where they mean something: "Sign in" for
// an account that needs one, "Sign in again" for a sign-in that stands, "Sign out" unless the
// key is the environment's and the list the subscription's own; its usage reading's money shows
// as the usage field.
#include "app/models/settings_card.h"

#include <gtest/gtest.h>

#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "app/models/settings_window.h"

namespace quarnel::app {
namespace {

struct AccountCase {
    std::string_view address;
    bool subscription;
    bool signed_out;
    std::string_view actions; // the card's lines after its facts, as short words
};

// The card's lines as words: a heading by its text ("-" for an empty one), an action by its name.
std::string card_words(const AppState& state)
{
    std::string words;
    for (const CardLine& line : settings_card_lines(state)) {
        std::string word;
        switch (line.kind) {
        case CardLineKind::Field: continue;
        case CardLineKind::Heading: word = line.text.empty() ? "-" : line.text; break;
        case CardLineKind::UseNow: word = "use"; break;
        case CardLineKind::SignIn: word = line.sub == 1 ? "sign-in" : "sign-in-again"; break;
        case CardLineKind::SignOut: word = "sign-out"; break;
        case CardLineKind::CheckBalance: word = "balance"; break;
        case CardLineKind::RefreshCatalog: word = "refresh"; break;
        case CardLineKind::AccountName: word = "name"; break;
        default: word = "?"; break;
        }
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

TEST(SettingsCardSignOut, EachAccountGetsTheSignInAndSignOutLinesItCanUse)
{
    const AccountCase cases[] = {
        {"deepseek", false, false, "account use balance refresh settings name - sign-out"},
        // A key the provider refused: it needs a sign-in.
        {"xai/work", false, true, "account use sign-in balance refresh settings name - sign-out"},
        {"kimi", true, false, "account use sign-in-again balance settings name - sign-out"},
        // An API key from the environment is offered the sign-out, which then explains.
        {"openai/env", false, false, "account use balance refresh settings name - sign-out"},
        // A subscription's own list with the environment's key: nothing to sign out here.
        {"kimi/env", true, false, "account use sign-in-again balance settings name"},
        // agy-cli keeps its catalog question and its sign-out.
        {"agy-cli", true, false, "account use sign-in-again balance refresh settings name - sign-out"},
    };
    for (const AccountCase& c : cases) {
        AppState state;
        accounts::CredentialSource source;
        source.address = std::string(c.address);
        source.label = "auth.json";
        source.subscription = c.subscription;
        source.signed_out = c.signed_out;
        state.models->credential_rows.push_back(source);
        settings_window_open(state, SETTINGS_ACCOUNTS);
        ASSERT_NE(settings_selected_account_entry(state), nullptr) << c.address;
        EXPECT_EQ(card_words(state), c.actions) << c.address;
        EXPECT_EQ(account_key_from_environment(source), c.address.ends_with("/env")) << c.address;
    }
}

TEST(SettingsCardSignOut, TheUsageFieldShowsTheMoneyOfTheLastReading)
{
    AppState state;
    accounts::CredentialSource source;
    source.address = "openrouter";
    source.label = "auth.json";
    state.models->credential_rows.push_back(source);
    settings_window_open(state, SETTINGS_ACCOUNTS);
    const auto usage_lines = [&] {
        std::vector<std::string> texts;
        for (const CardLine& line : settings_card_lines(state))
            if (line.kind == CardLineKind::Field && line.sub == uint8_t(CardField::Usage))
                texts.push_back(line.text);
        return texts;
    };
    EXPECT_TRUE(usage_lines().empty()) << "no reading, no usage field";
    accounts::UsageSnapshot reading;
    reading.account = "openrouter";
    state.errands->usage.snapshots.push_back(reading);
    EXPECT_TRUE(usage_lines().empty()) << "a reading without money says nothing here";
    state.errands->usage.snapshots[0].money = "$12.30 left";
    state.errands->usage.snapshots[0].spent = "$4 spent";
    EXPECT_EQ(usage_lines(), std::vector<std::string>{"$12.30 left \u00B7 $4 spent"});
    EXPECT_EQ(card_field_name(CardField::Usage), "usage");
}

} // namespace
} // namespace quarnel::app
