// Renewals that go beyond the plain refresh grant: the Muse key renewal, the Google grant of
// Antigravity accounts, and the rule that a refresh token never crosses plain http to another
// machine, whatever the host overrides say.
#include "cli/oauth/refresh.h"

#include "tests/cli/oauth_account.h"
#include "tests/cli/oauth_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quarnel::cli;
using quarnel::accounts::OAuthCredential;
using quarnel::test::OAuthAccount;
using quarnel::test::OAuthHost;

namespace {

TEST(OAuthRenewal, MuseMintsAFreshKeyWithTheMetaToken)
{
    OAuthHost host({{200, R"({"api_key":"KEY2","base_url":"https://muse.example/v1"})"}});
    OAuthAccount account("muse", {"KEY1", "META", 0, "me@example.com", "", ""});
    const auto env = account.env("QUARNEL_MUSE_API_HOST", host.url("/ignored"));
    auto result = oauth_refresh_account(quarnel::accounts::SignInKind::DeviceCode, MUSE_META_DEVICE_ROW, account.ref, env,
                                        "KEY1", nullptr, 5000);
    ASSERT_TRUE(result) << result.error().text;
    const OAuthCredential expected{"KEY2", "META", 0, "me@example.com", "https://muse.example/v1", ""};
    EXPECT_EQ(result->entry, expected);
    EXPECT_EQ(account.stored(), expected);
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], R"(["/muse-code/key", "application/json", "{\"onboard\":false}", "Bearer META"])");
}

TEST(OAuthRenewal, MusePaymentRequestIsADeadSignIn)
{
    OAuthHost host({{200, R"({"require_payment":true})"}});
    OAuthAccount account("muse", {"KEY", "META", 0, "", "", ""});
    // Without a key host, the Meta host override names where keys are minted.
    const auto env = account.env("QUARNEL_MUSE_OAUTH_HOST", host.url(""));
    auto result = oauth_refresh_account(quarnel::accounts::SignInKind::DeviceCode, MUSE_META_DEVICE_ROW, account.ref, env,
                                        "KEY", nullptr, 5000);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().transient) << result.error().text;
    EXPECT_EQ(result.error().text, "token not refreshed (402): Muse Code subscription requires payment or onboarding");
    EXPECT_EQ(account.stored().refresh, "META");
}

TEST(OAuthRenewal, AntigravityRenewsWithGoogleAndKeepsItsRefreshToken)
{
    struct Case {
        int status;
        std::string body;
        bool renewed;
        bool transient;
    };
    const Case cases[] = {
        {200, R"({"access_token":"NEW","expires_in":3600})", true, false},
        {400, R"({"error":"invalid_grant"})", false, false},
        {503, "busy", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        OAuthHost host({{c.status, c.body}});
        OAuthAccount account("antigravity", {"OLD", "GR", 1, "project-1", "", ""});
        const auto env = account.env("GOOGLE_OAUTH_HOST", host.url(""));
        auto result = oauth_refresh_account(quarnel::accounts::SignInKind::GoogleBrowser, MUSE_META_DEVICE_ROW, account.ref,
                                            env, "OLD", nullptr, 1000);
        if (c.renewed) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(account.stored(), (OAuthCredential{"NEW", "GR", 1000 + 3'600'000, "project-1", "", ""}));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().transient, c.transient) << result.error().text;
            EXPECT_EQ(account.stored().access, "OLD");
        }
        const auto seen = host.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].starts_with(R"(["/token", "application/x-www-form-urlencoded", "client_id=)")) << seen[0];
        EXPECT_NE(seen[0].find("&refresh_token=GR&grant_type=refresh_token"), std::string::npos) << seen[0];
    }
}

TEST(OAuthRenewal, AntigravityAsksGoogleOnlyForATokenThatIsDueOrRefused)
{
    struct Case {
        std::string what;
        uint64_t expires;
        std::optional<std::string> refused;
        bool renewed;
    };
    const uint64_t now = 1'000'000;
    const Case cases[] = {
        {"two minutes ahead", now + 120'000, std::nullopt, false},
        {"no expiry given", 0, std::nullopt, false},
        {"another process replaced the refused token", now + 120'000, std::string("OTHER"), false},
        {"thirty seconds ahead", now + 30'000, std::nullopt, true},
        {"the stored token refused", now + 120'000, std::string("OLD"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OAuthHost host({{200, R"({"access_token":"NEW","expires_in":3600})"}});
        const OAuthCredential stored{"OLD", "GR", c.expires, "project-1", "https://service.example", "project-1"};
        OAuthAccount account("antigravity", stored);
        const auto env = account.env("GOOGLE_OAUTH_HOST", host.url(""));
        std::optional<std::string_view> refused;
        if (c.refused)
            refused = *c.refused;
        auto result = oauth_refresh_account(quarnel::accounts::SignInKind::GoogleBrowser, MUSE_META_DEVICE_ROW, account.ref,
                                            env, refused, nullptr, now);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(result->entry.access, c.renewed ? "NEW" : "OLD");
        EXPECT_EQ(host.requests().size(), c.renewed ? 1u : 0u);
        if (!c.renewed) {
            EXPECT_EQ(account.stored(), stored);
        }
    }
}

TEST(OAuthRenewal, RefreshTokensNeverGoOverPlainHttpToAnotherMachine)
{
    // Even with private networks allowed for sign-in requests, a host override on plain http
    // to a machine other than this one gets no refresh token.
    ::setenv("QUARNEL_ALLOW_HTTP", "1", 1);
    struct Case {
        quarnel::accounts::SignInKind kind;
        const OAuthClientRow* row;
        std::string provider;
        std::string variable;
    };
    const Case cases[] = {
        {quarnel::accounts::SignInKind::DeviceCode, &XAI_DEVICE_ROW, "xai", "XAI_OAUTH_HOST"},
        {quarnel::accounts::SignInKind::DeviceCode, &MUSE_META_DEVICE_ROW, "muse", "QUARNEL_MUSE_API_HOST"},
        {quarnel::accounts::SignInKind::ChatGptDevice, &OPENAI_OAUTH_ROW, "openai", "OPENAI_OAUTH_HOST"},
        {quarnel::accounts::SignInKind::CursorLogin, &CURSOR_OAUTH_ROW, "cursor", "CURSOR_OAUTH_HOST"},
        {quarnel::accounts::SignInKind::GoogleBrowser, &XAI_DEVICE_ROW, "antigravity", "GOOGLE_OAUTH_HOST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        OAuthAccount account(c.provider, {"OLD", "SECRET-REFRESH", 1, "", "", ""});
        const auto env = account.env(c.variable, "http://10.0.0.9:9");
        auto result = oauth_refresh_account(c.kind, *c.row, account.ref, env, "OLD", nullptr, 1000);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().transient);
        EXPECT_NE(result.error().text.find("a refresh token goes over https only (or http to localhost)"),
                  std::string::npos)
            << result.error().text;
        EXPECT_EQ(account.stored().refresh, "SECRET-REFRESH");
    }
    ::unsetenv("QUARNEL_ALLOW_HTTP");
}

} // namespace
