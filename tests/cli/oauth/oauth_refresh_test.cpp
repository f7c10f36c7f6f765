// Renewal of OAuth accounts: when it happens, what it writes into auth.json, how failures are judged.
#include "cli/oauth/refresh.h"

#include "tests/cli/oauth_account.h"
#include "tests/cli/oauth_host.h"

#include <gtest/gtest.h>

using namespace quarnel::cli;
using quarnel::accounts::OAuthCredential;
using quarnel::test::OAuthAccount;
using quarnel::test::OAuthHost;

namespace {

TEST(OAuthRefresh, Classification)
{
    struct Case {
        const char* text;
        bool transient;
    };
    const Case cases[] = {
        {"token not refreshed (400): bad — run `quarnel login` again", false},
        {"token not refreshed (499): x", false},
        {"токен не обновлён (401): x", false},
        {"token not refreshed (502): x", true},
        {"token not refreshed (4x): x", true},
        {"token not refreshed (4000): x", true},
        {"connection refused", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refresh_failure_is_transient(c.text), c.transient) << c.text;
}

TEST(OAuthRefresh, RenewsOnlyNearExpiryOrWhenTheCallerFoundTheTokenWanting)
{
    const uint64_t now = 1'000'000'000;
    struct Case {
        uint64_t expires;
        std::optional<std::string_view> caller_token;
        bool renews;
    };
    const Case cases[] = {
        {now + 59'000, std::nullopt, true},
        {now + 61'000, std::nullopt, false},
        {0, std::nullopt, false},
        {0, "OLD", true},
        {0, "OTHER", false},
    };
    for (const Case& c : cases) {
        OAuthHost host({{200, R"({"access_token":"NEW","expires_in":100})"}});
        OAuthAccount account("xai", {"OLD", "R", c.expires, "me@label", "", ""});
        const auto env = account.env("XAI_OAUTH_HOST", host.url(""));
        auto result = oauth_refresh_account(quarnel::accounts::SignInKind::DeviceCode, XAI_DEVICE_ROW, account.ref, env,
                                            c.caller_token, nullptr, now);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_FALSE(result->save_error);
        const OAuthCredential after = account.stored();
        if (c.renews) {
            // The answer had no refresh token and no label: the stored ones stay.
            EXPECT_EQ(after, (OAuthCredential{"NEW", "R", now + 100'000, "me@label", "", ""}));
            EXPECT_EQ(result->entry, after);
            EXPECT_EQ(host.requests().size(), 1u);
        } else {
            EXPECT_EQ(after.access, "OLD");
            EXPECT_EQ(result->entry.access, "OLD");
            EXPECT_TRUE(host.requests().empty());
        }
    }
}

TEST(OAuthRefresh, FailuresKeepAuthJsonAndSayWhetherTheSignInIsDead)
{
    struct Case {
        int status;
        bool transient;
    };
    for (const Case c : {Case{400, false}, Case{502, true}}) {
        OAuthHost host({{c.status, "nope"}});
        OAuthAccount account("xai", {"OLD", "R", 1, "", "", ""});
        const auto env = account.env("XAI_OAUTH_HOST", host.url(""));
        auto result = oauth_refresh_account(quarnel::accounts::SignInKind::DeviceCode, XAI_DEVICE_ROW, account.ref, env,
                                            std::nullopt, nullptr, 10'000'000);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().transient, c.transient) << result.error().text;
        EXPECT_EQ(account.stored().access, "OLD");
    }
}

TEST(OAuthRefresh, CursorRenewalMayNotSwitchTheAccount)
{
    const std::string other = "h." + base64url_encode(R"({"sub":"someone-else"})") + ".s";
    OAuthHost host({{200, R"({"accessToken":")" + other + "\"}"}});
    OAuthAccount account("cursor", {"OLD", "R", 0, "", "", "me"});
    const auto env = account.env("CURSOR_OAUTH_HOST", host.url(""));
    auto result = oauth_refresh_account(quarnel::accounts::SignInKind::CursorLogin, CURSOR_OAUTH_ROW, account.ref, env, "OLD",
                                        nullptr, 1);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().transient);
    EXPECT_EQ(account.stored().access, "OLD");
    EXPECT_EQ(host.requests()[0], R"(["/oauth/token", "application/json", "{\"grant_type\":\"refresh_token\",\"client_id\":\")"
                                      + std::string(CURSOR_OAUTH_ROW.default_client_id) + R"(\",\"refresh_token\":\"R\"}"])");
}

TEST(OAuthRefresh, ACallerHoldingAnotherAccountsCredentialIsSentBack)
{
    OAuthAccount account("xai", {"OLD", "R", 1, "", "", "id-1"});
    const auto env = account.env();
    const OAuthCredential caller{"OLD", "R", 1, "", "", "id-2"};
    auto result = oauth_refresh_account(quarnel::accounts::SignInKind::DeviceCode, XAI_DEVICE_ROW, account.ref, env, "OLD",
                                        &caller, 10'000'000);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().transient);
}

} // namespace
