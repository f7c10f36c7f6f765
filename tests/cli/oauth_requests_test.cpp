// Sign-in requests, endpoint rules, PKCE and the polling loops, against a Python host on loopback.
#include "session/interrupt.h"
#include "cli/oauth/device_code.h"
#include "cli/oauth/requests.h"
#include "ai/http/uuid.h"
#include "tests/cli/oauth_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quarnel;
using namespace quarnel::cli;
using quarnel::test::OAuthHost;

namespace {

std::string jwt(const std::string& payload) { return "h." + base64url_encode(payload) + ".s"; }

// Records the waits instead of sleeping.
struct RecordedWaits {
    std::vector<long> ms;
    PollWait fn()
    {
        return [this](std::chrono::milliseconds d) -> OAuthResult<void> {
            ms.push_back(static_cast<long>(d.count()));
            return {};
        };
    }
};

TEST(OAuthPkce, Rfc7636AppendixBAndRandomForms)
{
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const auto verifier = pkce_verifier_new();
    const auto state = oauth_state_new();
    ASSERT_TRUE(verifier && state);
    EXPECT_EQ(verifier->size(), 64u);
    EXPECT_EQ(state->size(), 22u);
    EXPECT_EQ(pkce_challenge(*verifier).size(), 43u);
    const auto made = ai::http::uuid_v4_string();
    ASSERT_TRUE(made.has_value());
    const std::string& uuid = *made;
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
    EXPECT_TRUE(uuid[8] == '-' && uuid[13] == '-' && uuid[18] == '-' && uuid[23] == '-');
}

TEST(OAuthEndpoints, OverridesAndCredentialTransport)
{
    EXPECT_EQ(oauth_url_with_host_override("https://a.example/api/v1/oauth2/token", "10.0.0.5:8443/"),
              "https://10.0.0.5:8443/api/v1/oauth2/token");
    EXPECT_EQ(oauth_url_with_host_override("https://a.example/api/v1/oauth2/token", "http://127.0.0.1:9000"),
              "http://127.0.0.1:9000/api/v1/oauth2/token");
    EXPECT_EQ(oauth_url_with_host_override("https://a.example/x", std::nullopt), "https://a.example/x");
    EXPECT_EQ(oauth_token_url(" h.example// ", "https://a.example"), "https://h.example/");
    EXPECT_EQ(oauth_token_url("http://h:1", "https://a.example/p?q"), "http://h:1/p?q");

    const auto openai = oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, "  ", "auth.local/");
    EXPECT_EQ(openai.client_id, OPENAI_OAUTH_ROW.default_client_id);
    EXPECT_EQ(openai.base_url, "https://auth.local");
    EXPECT_EQ(oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, "id", "///").base_url, "https://");
    EXPECT_EQ(oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, "id", "http://x///").base_url, "http://x");

    struct Case {
        const char* url;
        bool with_flag, without_flag;
    };
    const Case cases[] = {
        {"https://example.com/t", true, true},     {"http://localhost:8/t", true, true},
        {"http://[::1]:8080", true, true},         {"http://10.1.2.3/v1", true, false},
        {"http://192.168.1.5/x", true, false},     {"http://169.254.3.4/x", false, false},
        {"http://[fd00::1]/x", true, false},       {"http://[fe80::1]/x", false, false},
        {"http://11.0.0.1", false, false},         {"http://172.32.0.1/", false, false},
        {"http://example.com/t", false, false},    {"not a url", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(credential_url_check(c.url, true).has_value(), c.with_flag) << c.url;
        EXPECT_EQ(credential_url_check(c.url, false).has_value(), c.without_flag) << c.url;
    }
    EXPECT_EQ(credential_url_check("http://11.0.0.1", true).error(),
              "http://11.0.0.1: credentials go over https only (or http to localhost); for a gateway on your own "
              "network set QUARNEL_ALLOW_HTTP=1");
}

TEST(OAuthEndpoints, AllowHttpMustBeExactlyOne)
{
    for (const char* value : {"true", " 1", "yes"}) {
        setenv("QUARNEL_ALLOW_HTTP", value, 1);
        EXPECT_FALSE(cli::endpoint_url_check("http://192.168.1.5/x")) << value;
    }
    setenv("QUARNEL_ALLOW_HTTP", "1", 1);
    EXPECT_TRUE(cli::endpoint_url_check("http://192.168.1.5/x"));
    unsetenv("QUARNEL_ALLOW_HTTP");
    EXPECT_FALSE(cli::endpoint_url_check("http://192.168.1.5/x"));
}

TEST(OAuthRequests, RefreshTokenNeverGoesToAPlainHttpHostOffTheMachine)
{
    // A host override pointing off the machine over http: nothing is sent, the answer says why.
    const auto client = oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, std::nullopt, "http://11.0.0.1:9");
    auto posted = http_post_json(client.base_url + "/oauth/token", R"({"refresh_token":"r"})");
    ASSERT_FALSE(posted);
    EXPECT_NE(posted.error().find("credentials go over https only"), std::string::npos);
    EXPECT_EQ(posted.error().find("\"r\""), std::string::npos);
}

TEST(OAuthRequests, FormJsonAndCodeExchangeAgainstAHost)
{
    OAuthHost host({{200, R"({"key":"K1"})"}, {400, "<html><title>Bad</title>"}, {200, R"({"nokey":1})"},
                    {201, "x"}});
    auto key = pkce_token_exchange(host.url("/exchange"), "c o", "v");
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, "K1");
    EXPECT_EQ(pkce_token_exchange(host.url("/exchange"), "c", "v").error(),
              "the code exchange failed (400): a page instead of an API answer (Bad)");
    EXPECT_EQ(pkce_token_exchange(host.url("/exchange"), "c", "v").error(), "no key in the answer: 11 bytes, fields: nokey");
    auto form = http_post_form(host.url("/form"), form_urlencode({{"a", "b c"}}));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 201);
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], R"(["/exchange", "application/json", "{\"code\":\"c o\",\"code_verifier\":\"v\",\"code_challenge_method\":\"S256\"}"])");
    EXPECT_EQ(seen[3], R"(["/form", "application/x-www-form-urlencoded", "a=b%20c"])");
}

TEST(OAuthWait, CtrlCStopsTheSignIn)
{
    EXPECT_TRUE(sign_in_wait(std::chrono::milliseconds(0)));
    const session::CancelFlag flag = session::interrupt_state();
    flag->store(true);
    EXPECT_EQ(sign_in_wait(std::chrono::milliseconds(0)).error(), "Ctrl+C: the sign-in stopped");
    EXPECT_EQ(sign_in_wait(std::chrono::hours(1)).error(), "Ctrl+C: the sign-in stopped");
    flag->store(false);
}

TEST(OAuthDeviceCode, IntervalAndDeadlineRules)
{
    EXPECT_EQ(device_deadline_seconds(0), 30u);
    EXPECT_EQ(device_deadline_seconds(10), 30u);
    EXPECT_EQ(device_deadline_seconds(7200), 1800u);
    EXPECT_EQ(device_interval_seconds(0), 1u);
    EXPECT_EQ(device_interval_seconds(120), 60u);
    uint64_t ms = 1000;
    std::vector<uint64_t> steps;
    for (int i = 0; i < 20; ++i, ms = cursor_next_interval_ms(ms))
        steps.push_back(ms);
    EXPECT_EQ(std::vector<uint64_t>(steps.begin(), steps.begin() + 5), (std::vector<uint64_t>{1000, 1200, 1440, 1728, 2073}));
    EXPECT_EQ(steps.back(), 10000u);
    EXPECT_EQ(cursor_login_url("https://c.example/login", "a+b", "u/1"),
              "https://c.example/login?challenge=a%2Bb&uuid=u%2F1&mode=login&redirectTarget=cli");
}

TEST(OAuthDeviceCode, PollsThroughPendingSlowDownAndServerErrors)
{
    const std::string access = jwt(R"({"email":"me@example.com"})");
    OAuthHost host({{400, R"({"error":"authorization_pending"})"},
                    {200, R"({"status":"pending"})"},
                    {503, "busy"},
                    {400, R"({"error":"slow_down"})"},
                    {400, R"({"error":"slow_down","interval":90})"},
                    {200, R"({"access_token":")" + access + R"(","refresh_token":"R","expires_in":60})"}});
    quarnel::state::InjectedEnv env({{"XAI_OAUTH_HOST", host.url("")}, {"XAI_OAUTH_CLIENT_ID", " my-id "}});
    const auto client = device_client_resolve(XAI_DEVICE_ROW, env);
    RecordedWaits waits;
    auto tokens = device_code_sign_in(client, {"DEV", 5, 600}, std::string_view("ver"), {}, waits.fn());
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->refresh_token, "R");
    EXPECT_EQ(tokens->email, "me@example.com");
    EXPECT_EQ(tokens->base_url, XAI_DEVICE_ROW.default_base_url);
    EXPECT_EQ(waits.ms, (std::vector<long>{5000, 5000, 5000, 5000, 10000, 60000}));
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], R"(["/oauth2/token", "application/x-www-form-urlencoded", )"
                       R"("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=my-id&device_code=DEV&code_verifier=ver"])");
}

TEST(OAuthDeviceCode, EndingAnswers)
{
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {400, R"({"error":"access_denied"})", "sign-in refused in the browser"},
        {400, R"({"error":"authorization_denied"})", "sign-in refused in the browser"},
        {400, R"({"error":"expired_token"})", "the device code expired — sign in again"},
        {200, R"({"status":"waiting"})", "sign-in failed (200): 20 bytes, fields: status"},
        {401, "denied\nnow", "sign-in failed (401): denied\\nnow"},
        {200, R"({"access_token":5})", "sign-in failed (200): 18 bytes, fields: access_token"},
    };
    for (const Case& c : cases) {
        OAuthHost host({{c.status, c.body}});
        quarnel::state::InjectedEnv env({{"KIMI_OAUTH_HOST", host.url("")}});
        RecordedWaits waits;
        auto tokens = device_code_sign_in(device_client_resolve(KIMI_DEVICE_ROW, env), {"D", 0, 0}, std::nullopt, {},
                                          waits.fn());
        ASSERT_FALSE(tokens) << c.body;
        EXPECT_EQ(tokens.error(), c.error);
        EXPECT_EQ(waits.ms, std::vector<long>{1000});
    }
}

TEST(OAuthDeviceCode, MuseKeyReplacesTheMetaToken)
{
    OAuthHost host({{200, R"({"access_token":"META","id_token":")" + jwt(R"({"email":"m@meta.io"})") + "\"}"}});
    quarnel::state::InjectedEnv env({{"QUARNEL_MUSE_OAUTH_HOST", host.url("")}, {"QUARNEL_MUSE_API_HOST", "keys.local"}});
    std::string seen_host;
    const MuseKeyMint mint = [&](std::string_view meta, std::optional<std::string_view> key_host) -> OAuthResult<MuseKey> {
        EXPECT_EQ(meta, "META");
        seen_host = std::string(key_host.value_or(""));
        return MuseKey{"MUSEKEY", "https://muse.example/v1", ""};
    };
    RecordedWaits waits;
    auto tokens = device_code_sign_in(device_client_resolve(MUSE_META_DEVICE_ROW, env), {"D", 1, 60}, std::nullopt, mint,
                                      waits.fn());
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(*tokens, (OAuthTokenSet{"MUSEKEY", "META", "https://muse.example/v1", "", "m@meta.io", 0}));
    EXPECT_EQ(seen_host, "keys.local");
}

TEST(OAuthChatGptDevice, PollsThenExchangesTheCode)
{
    const std::string id_token = jwt(R"({"email":"c@g.io","chatgpt_account_id":"acct"})");
    OAuthHost host({{403, "{}"},
                    {502, "x"},
                    {200, R"({"authorization_code":"AC","code_verifier":"CV"})"},
                    {200, R"({"access_token":"AT","refresh_token":"RT","id_token":")" + id_token + "\"}"}});
    const auto openai = oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, "cid", host.url(""));
    RecordedWaits waits;
    auto tokens = device_auth_poll(openai, {"DA", "UC", 0, 0}, waits.fn());
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->account_id, "acct");
    EXPECT_EQ(tokens->email, "c@g.io");
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], R"(["/api/accounts/deviceauth/token", "application/json", "{\"device_auth_id\":\"DA\",\"user_code\":\"UC\"}"])");
    const std::string redirect = url_percent_encode(host.url("/deviceauth/callback"));
    EXPECT_EQ(seen[3], R"(["/oauth/token", "application/x-www-form-urlencoded", "grant_type=authorization_code&client_id=cid&code=AC&redirect_uri=)"
                           + redirect + R"(&code_verifier=CV"])");

    OAuthHost refusing({{200, R"({"authorization_code":""})"}});
    auto none = device_auth_poll(oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, "c", refusing.url("")), {"D", "U", 1, 60},
                                 waits.fn());
    EXPECT_EQ(none.error(), "answer without a sign-in code: 25 bytes, fields: authorization_code");
    OAuthHost gone({{410, "gone"}});
    EXPECT_EQ(device_auth_poll(oauth_client_endpoint_resolve(OPENAI_OAUTH_ROW, "c", gone.url("")), {"D", "U", 1, 60},
                               waits.fn())
                  .error(),
              "sign-in failed (410): gone");
}

TEST(OAuthCursorLogin, PollGrowsOnNotFoundAndReadsCamelTokens)
{
    const std::string access = jwt(R"({"sub":"auth0|u1"})");
    OAuthHost host({{404, ""}, {404, ""}, {500, ""}, {200, R"({"accessToken":")" + access + R"(","refreshToken":"RR"})"}});
    RecordedWaits waits;
    const std::string override_host = host.url("");
    auto tokens = cursor_login_poll(CURSOR_OAUTH_ROW, override_host, "U", "V", waits.fn());
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(tokens->account_id, "auth0|u1");
    EXPECT_EQ(tokens->refresh_token, "RR");
    EXPECT_EQ(waits.ms, (std::vector<long>{1000, 1200, 1440, 1440}));
    EXPECT_EQ(host.requests()[0], R"(["/auth/poll", "application/json", "{\"uuid\":\"U\",\"verifier\":\"V\"}"])");

    OAuthHost moved({{410, R"({"code":"gone","message":"moved"})"}});
    EXPECT_EQ(cursor_login_poll(CURSOR_OAUTH_ROW, moved.url(""), "U", "V", waits.fn()).error(),
              "sign-in failed (410): gone: moved — if the service moved its entry point, set it in CURSOR_OAUTH_HOST");
}

} // namespace
