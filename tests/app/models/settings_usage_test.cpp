// What the settings window's account rows know of an account: the limit registry's snapshot, the
// names the pools refer to, the sign-in state; and the model rows' badges and figures.
#include "app/models/settings_usage.h"

#include <gtest/gtest.h>

#include "accounts/usage/limit_registry.h"
#include "app/models/settings_window.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::app {
namespace {

constexpr uint64_t USAGE_NOW = 1'800'000'000;

class SettingsUsage : public ::testing::Test {
protected:
    void SetUp() override { quarnel::test::limit_registry_reset(); }
    void TearDown() override { quarnel::test::limit_registry_reset(); }
};

accounts::UsageWindow usage_window(uint32_t used, std::optional<uint64_t> reset)
{
    accounts::UsageWindow window;
    window.label = "5h";
    window.utilization = used;
    window.has_reset = reset.has_value();
    window.reset_at = reset.value_or(0);
    return window;
}

TEST_F(SettingsUsage, TheSnapshotTakesTheRegistrysLimitResetAgeShareAndState)
{
    // An account the registry never saw: nothing at all.
    const render::AccountUsageGauge unknown = account_usage_status("openai/never", USAGE_NOW);
    EXPECT_TRUE(account_usage_empty(unknown));
    EXPECT_EQ(unknown.used, render::AccountUsageGauge::USED_NOT_ASKED);

    // Two windows still open and one past: the earliest reset still to come is the next one;
    // the fullest open window gives the share; the reading's time is when it was taken.
    accounts::limit_registry_usage_refresh(
        "openai/work", {usage_window(900, USAGE_NOW - 60), usage_window(250, USAGE_NOW + 7200), usage_window(400, USAGE_NOW + 600)},
        USAGE_NOW - 120);
    const render::AccountUsageGauge read = account_usage_status("openai/work", USAGE_NOW);
    EXPECT_FALSE(account_usage_empty(read));
    EXPECT_EQ(read.resets_at, USAGE_NOW + 600);
    EXPECT_EQ(read.used, 400);
    EXPECT_EQ(read.fetched_at, USAGE_NOW - 120);
    EXPECT_EQ(read.limited_until, 0u);
    EXPECT_FALSE(read.needs_sign_in);

    // A limit met for the whole account, and a key refused.
    accounts::limit_registry_record_hit("openai/spent", "", USAGE_NOW + 3600, USAGE_NOW);
    EXPECT_EQ(account_usage_status("openai/spent", USAGE_NOW).limited_until, USAGE_NOW + 3600);
    EXPECT_EQ(account_usage_status("openai/spent", USAGE_NOW + 4000).limited_until, 0u) << "a limit that ended";
    accounts::limit_registry_set_key_refused("openai/refused");
    EXPECT_TRUE(account_usage_status("openai/refused", USAGE_NOW).needs_sign_in);
    EXPECT_FALSE(account_usage_empty(account_usage_status("openai/refused", USAGE_NOW)));
}

TEST_F(SettingsUsage, TheLookupFindsThePoolsNamesFirstThenTheRowsAndNothingElse)
{
    AppState state;
    accounts::CompositeAccount composite;
    composite.name = "team";
    composite.sources.push_back({});
    composite.sources.back().account = "anthropic/pooled";
    composite.sources.push_back({});
    composite.sources.back().account = "anthropic/pooled"; // named twice, kept once
    state.models->composites.push_back(composite);
    accounts::CredentialSource row;
    row.address = "deepseek";
    state.models->credential_rows.push_back(row);
    EXPECT_EQ(settings_known_account_names(state), std::vector<std::string>{"anthropic/pooled"});

    accounts::limit_registry_record_hit("anthropic/pooled", "", USAGE_NOW + 60, USAGE_NOW);
    accounts::limit_registry_usage_refresh("deepseek", {usage_window(100, USAGE_NOW + 60)}, USAGE_NOW);
    settings_usage_status_refresh(state, USAGE_NOW);
    EXPECT_EQ(state.accounts_window.usage_at, USAGE_NOW);
    ASSERT_EQ(state.accounts_window.usage_statuses.size(), 2u);
    EXPECT_EQ(settings_usage_status_lookup(state, "anthropic/pooled").limited_until, USAGE_NOW + 60);
    EXPECT_EQ(settings_usage_status_lookup(state, "deepseek").used, 100);
    EXPECT_TRUE(account_usage_empty(settings_usage_status_lookup(state, "xai")));
}

TEST(SettingsSignIn, ASubscriptionIsSignedOutAKeyNeedsASignIn)
{
    struct Case {
        bool subscription;
        bool signed_out;
        bool this_session;
        AccountSignIn expected;
    };
    const Case cases[] = {
        {false, false, false, AccountSignIn::Usable},
        {false, true, false, AccountSignIn::NeedsSignIn},
        // A key account is not signed out by a session's mark: its key says.
        {false, false, true, AccountSignIn::Usable},
        {true, false, false, AccountSignIn::Usable},
        {true, true, false, AccountSignIn::SignedOut},
        {true, false, true, AccountSignIn::SignedOut},
    };
    for (const Case& c : cases) {
        AppState state;
        accounts::CredentialSource account;
        account.address = "codex/me";
        account.subscription = c.subscription;
        account.signed_out = c.signed_out;
        if (c.this_session)
            state.errands->signed_out.push_back("codex/me");
        EXPECT_EQ(account_sign_in_state(state, account), c.expected)
            << c.subscription << c.signed_out << c.this_session;
    }
}

TEST(SettingsModelRows, TheBadgesFollowTheRolesOrderWithTheRingsPlaceAndTheUnsavedMark)
{
    struct Case {
        uint16_t marks;
        uint8_t ring;
        const char* badges;
    };
    const Case cases[] = {
        {0, 0, ""},
        {1, 0, "\u25C6"},
        {2, 12, "\u21BA12"},
        {2, 0, "\u21BA"},
        // Every role, then the edit not yet saved, whatever the bits' order.
        {1 | 2 | 4 | 8 | 16 | 32 | 64 | 128 | 256, 3, "\u25C6\u21BA3\u25C7\u221A\u00B6\u224B\u2234\u2696*"},
        {8, 0, "*"},
        {16 | 256, 0, "\u221A\u2696"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_model_badges(c.marks, c.ring), c.badges) << c.marks;
}

TEST(SettingsModelRows, TheFigureIsTheCatalogsContextWindow)
{
    AppState state;
    accounts::CatalogAccount section;
    section.address = "deepseek";
    section.models = {"flash", "pro", "tiny"};
    section.windows = {128000, 1500000, 0};
    state.models->catalog_accounts.push_back(section);
    AccountsModelRow record;
    record.account = "deepseek";
    record.model = "flash";
    EXPECT_EQ(settings_model_figure(state, record), "128k");
    record.model = "pro";
    EXPECT_EQ(settings_model_figure(state, record), "1.5M");
    record.model = "tiny";
    EXPECT_EQ(settings_model_figure(state, record), "") << "no window known";
    record.model = "absent";
    EXPECT_EQ(settings_model_figure(state, record), "");
    record.account = "xai";
    EXPECT_EQ(settings_model_figure(state, record), "");
    // A catalog section whose column does not hold one entry per model gives no figure.
    state.models->catalog_accounts[0].windows.pop_back();
    record.account = "deepseek";
    record.model = "flash";
    EXPECT_EQ(settings_model_figure(state, record), "");
}

} // namespace
} // namespace quarnel::app
