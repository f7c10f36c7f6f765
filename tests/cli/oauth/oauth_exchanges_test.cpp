// The provider-specific exchanges against a scripted sign-in service on loopback: Muse keys,
// the Devin code, Windsurf's organisation look-up, Google's code exchange; the overrides of the
// browser sign-in hosts; and which addresses a sign-in page may be opened at.
#include "cli/oauth/exchanges.h"

#include "ai/protobuf.h"
#include "tests/cli/oauth_host.h"

#include <gtest/gtest.h>

using namespace quarnel::cli;
using quarnel::test::OAuthHost;

namespace {

TEST(OAuthExchanges, MuseKeyAddressFromTheKeyHost)
{
    struct Case {
        std::optional<std::string_view> host;
        std::string url;
    };
    const Case cases[] = {
        {std::nullopt, "https://api.meta.ai/muse-code/key"},
        {"http://127.0.0.1:8080/x/y/", "http://127.0.0.1:8080/muse-code/key"},
        {"10.0.0.7:9000/muse-code/key", "10.0.0.7:9000/muse-code/key"},
        {"10.0.0.7/x", "https://10.0.0.7/muse-code/key"},
        {"https://keys.example/", "https://keys.example/muse-code/key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(muse_key_url(c.host), c.url) << c.host.value_or("(none)");
    // Without a scheme nothing is added, so the address check refuses it before any request.
    auto refused = muse_key_mint("meta", MuseKeyMode::SignIn, std::string_view("10.0.0.7:9000/muse-code/key"));
    ASSERT_FALSE(refused);
}

TEST(OAuthExchanges, MuseKeyAnswers)
{
    struct Case {
        int status;
        std::string body;
        MuseKeyMode mode;
        std::string error; // empty: success
    };
    const Case cases[] = {
        {200, R"({"api_key":"  K  ","user_email":" ","user_full_name":"Ann","base_url":"https://api.meta.ai/v1/"})",
         MuseKeyMode::SignIn, ""},
        {201, R"({"api_key":"K"})", MuseKeyMode::SignIn, "Muse key minting failed (201): {\"api_key\":\"K\"}"},
        {200, R"({"api_key":"  ","require_payment":true})", MuseKeyMode::SignIn,
         "Muse Code subscription requires payment or onboarding"},
        {200, R"({"api_key":"  ","require_payment":true})", MuseKeyMode::Renewal,
         "token not refreshed (402): Muse Code subscription requires payment or onboarding"},
        {402, R"({"require_payment":true,"action_url":" https://pay.example "})", MuseKeyMode::SignIn,
         "Muse Code subscription requires payment or onboarding: https://pay.example"},
        {200, R"({"nothing":1})", MuseKeyMode::SignIn, "no api_key in the answer: 13 bytes, fields: nothing"},
        {500, "down", MuseKeyMode::Renewal, "token not refreshed (500): down — run `quarnel login` again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        OAuthHost host({{c.status, c.body}});
        auto minted = muse_key_mint("META", c.mode, host.url("/somewhere"));
        if (c.error.empty()) {
            ASSERT_TRUE(minted) << minted.error();
            // The default base stays implicit; the full name stands in for a blank e-mail.
            EXPECT_EQ(*minted, (OAuthTokenSet{"K", "META", "", "", "Ann", 0}));
        } else {
            ASSERT_FALSE(minted);
            EXPECT_EQ(minted.error(), c.error);
        }
        const auto seen = host.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::string(R"(["/muse-code/key", "application/json", )")
                               + (c.mode == MuseKeyMode::SignIn ? R"("{\"onboard\":true}")" : R"("{\"onboard\":false}")")
                               + R"(, "Bearer META"])");
    }
}

TEST(OAuthExchanges, DevinCodeExchange)
{
    struct Case {
        int status;
        std::string body;
        std::string error;
        OAuthTokenSet tokens;
    };
    const std::string_view path = "/exa.seat_management_pb.SeatManagementService/ExchangeDevinCLIPKCECode";
    OAuthHost probe({});
    const std::string origin = probe.url("");
    const Case cases[] = {
        {200, R"({"sessionToken":"S","apiServerUrl":"https://api.example","expiresIn":60,"refreshToken":"R"})", "",
         {"S", "R", "https://api.example", "", "", 60}},
        // No server named: the exchange address's own scheme and host.
        {200, R"({"session_token":"S"})", "", {"S", "", "", "", "", 0}},
        // The first present key decides, even when empty.
        {200, R"({"sessionToken":"","token":"x"})", "answer without a session token: 31 bytes, fields: sessionToken, token",
         {}},
        {403, R"({"code":"permission_denied","message":"used"})",
         "the Devin code was refused (403): permission_denied: used — run `quarnel login devin` again", {}},
        {500, "oops", "the Devin code exchange failed (500): oops — run `quarnel login devin` again", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        OAuthHost host({{c.status, c.body}});
        auto tokens = devin_code_exchange(host.url(std::string(path)), "CODE", "VER");
        if (c.error.empty()) {
            ASSERT_TRUE(tokens) << tokens.error();
            OAuthTokenSet expected = c.tokens;
            if (expected.base_url.empty())
                expected.base_url = host.url("");
            EXPECT_EQ(*tokens, expected);
        } else {
            ASSERT_FALSE(tokens);
            EXPECT_EQ(tokens.error(), c.error);
        }
        const auto seen = host.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], "[\"" + std::string(path) + R"(", "application/json", "{\"code\":\"CODE\",\"code_verifier\":\"VER\"}"])");
    }
    // Nothing is sent without a code or a verifier.
    EXPECT_EQ(devin_code_exchange(origin, " ", "v").error(),
              "the browser came back without a code — run `quarnel login devin` again");
    EXPECT_EQ(devin_code_exchange(origin, "c", "").error(),
              "no PKCE verifier for the exchange — run `quarnel login devin` again");
    EXPECT_TRUE(probe.requests().empty());
}

// GetUserStatus answer with the organisation id at 1/13/1/33, field `field`.
std::string user_status_answer(uint32_t field, std::string_view org)
{
    std::string answer;
    const size_t a = quarnel::ai::protobuf_begin_message(answer, 1);
    const size_t b = quarnel::ai::protobuf_begin_message(answer, 13);
    const size_t c = quarnel::ai::protobuf_begin_message(answer, 1);
    const size_t d = quarnel::ai::protobuf_begin_message(answer, 33);
    quarnel::ai::protobuf_write_bytes_field(answer, 10, field == 10 ? org : "");
    quarnel::ai::protobuf_write_bytes_field(answer, 4, field == 4 ? org : "");
    quarnel::ai::protobuf_end_message(answer, d);
    quarnel::ai::protobuf_end_message(answer, c);
    quarnel::ai::protobuf_end_message(answer, b);
    quarnel::ai::protobuf_end_message(answer, a);
    return answer;
}

TEST(OAuthExchanges, WindsurfUserStatus)
{
    EXPECT_EQ(windsurf_org_id_read(user_status_answer(10, "org-10")), "org-10");
    EXPECT_EQ(windsurf_org_id_read(user_status_answer(4, "org-4")), "org-4");
    EXPECT_EQ(windsurf_org_id_read(user_status_answer(4, "")), std::nullopt);
    EXPECT_EQ(windsurf_org_id_read("\x0a\x01"), std::nullopt);

    OAuthHost host({{200, "base64:" + base64url_encode(user_status_answer(10, "org-1"))},
                    {403, R"({"code":"unauthenticated","message":"bad key"})"},
                    {200, R"({"a":1})"}});
    auto org = windsurf_user_status(host.url("/GetUserStatus"), "KEY");
    ASSERT_TRUE(org) << org.error();
    EXPECT_EQ(*org, "org-1");
    EXPECT_EQ(windsurf_user_status(host.url("/GetUserStatus"), "KEY").error(),
              "GetUserStatus refused the token (403): unauthenticated: bad key");
    EXPECT_EQ(windsurf_user_status(host.url("/GetUserStatus"), "KEY").error(),
              "GetUserStatus named no org id: 7 bytes, fields: a");
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 3u);
    // The key travels inside the protobuf request body.
    EXPECT_TRUE(seen[0].starts_with(R"(["/GetUserStatus", "application/proto", )")) << seen[0];
    EXPECT_NE(seen[0].find("KEY"), std::string::npos);
}

TEST(OAuthExchanges, GoogleCodeExchange)
{
    const std::string id_token = "h." + base64url_encode(R"({"email":"me@example.com"})") + ".s";
    OAuthHost host({{200, R"({"access_token":"A","refresh_token":"R","expires_in":3599,"id_token":")" + id_token + "\"}"},
                    {400, R"({"error":"invalid_grant"})"},
                    {200, "base64:" + base64url_encode("\xff\xfe")}});
    quarnel::state::InjectedEnv env({{"GOOGLE_OAUTH_HOST", host.url("")},
                                    {"GOOGLE_OAUTH_CLIENT_ID", "cid"},
                                    {"GOOGLE_OAUTH_CLIENT_SECRET", "sec"}});
    const ResolvedBrowserClient google = browser_client_resolve(GOOGLE_BROWSER_ROW, env);
    EXPECT_EQ(google.exchange_url, host.url("/token"));
    EXPECT_EQ(google.page_url, host.url("/o/oauth2/v2/auth"));
    auto tokens = google_code_exchange(google, "C", "V", "http://127.0.0.1:9/callback");
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(*tokens, (OAuthTokenSet{"A", "R", "", "", "me@example.com", 3599}));
    EXPECT_EQ(google_code_exchange(google, "C", "V", "r").error(),
              R"(Antigravity authorization failed (400): {"error":"invalid_grant"})");
    EXPECT_EQ(google_code_exchange(google, "C", "V", "r").error(), "the token endpoint returned non-UTF-8 data");
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], R"(["/token", "application/x-www-form-urlencoded", "client_id=cid&client_secret=sec&code=C&)"
                       R"(code_verifier=V&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&grant_type=authorization_code"])");
}

TEST(OAuthExchanges, GoogleAuthorizationAddressCarriesTheReceiverAndScopes)
{
    auto receiver = oauth_loopback_listen(0, "STATE", true, std::nullopt);
    ASSERT_TRUE(receiver) << receiver.error();
    quarnel::state::InjectedEnv env(quarnel::state::InjectedEnv::Vars{{"GOOGLE_OAUTH_CLIENT_ID", "c id"}});
    const std::string url = google_authorize_url(browser_client_resolve(GOOGLE_BROWSER_ROW, env), *receiver, "CH");
    EXPECT_EQ(url, "https://accounts.google.com/o/oauth2/v2/auth?client_id=c%20id&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
                       + std::to_string(receiver->port) + "%2Fcallback&response_type=code&scope="
                       + url_percent_encode(GOOGLE_SCOPE)
                       + "&code_challenge=CH&code_challenge_method=S256&access_type=offline&prompt=consent&state=STATE");
    EXPECT_NE(std::string(GOOGLE_SCOPE).find("openid https://www.googleapis.com/auth/userinfo.email "),
              std::string::npos);
}

TEST(OAuthExchanges, BrowserSignInHostsAreOverridable)
{
    struct Case {
        const BrowserClientRow* row;
        std::string variable;
        std::string value;
        std::string page;
        std::string exchange;
    };
    const Case cases[] = {
        {&OPENROUTER_BROWSER_ROW, "OPENROUTER_OAUTH_HOST", "http://127.0.0.1:5/", "http://127.0.0.1:5/auth",
         "http://127.0.0.1:5/api/v1/auth/keys"},
        {&DEVIN_BROWSER_ROW, "DEVIN_CLI_OAUTH_HOST", "devin.local", "https://devin.local/cli/auth",
         "https://devin.local/exa.seat_management_pb.SeatManagementService/ExchangeDevinCLIPKCECode"},
        // Windsurf's variable is the whole registration address; its page stays.
        {&WINDSURF_BROWSER_ROW, "DEVIN_OAUTH_HOST", "https://reg.example/path/", "https://windsurf.com/windsurf/signin",
         "https://reg.example/path"},
        {&WINDSURF_BROWSER_ROW, "DEVIN_OAUTH_HOST", "reg.example", "https://windsurf.com/windsurf/signin",
         "https://reg.example"},
        {&WINDSURF_BROWSER_ROW, "DEVIN_OAUTH_HOST", "  ", "https://windsurf.com/windsurf/signin",
         std::string(WINDSURF_BROWSER_ROW.exchange_url)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        quarnel::state::InjectedEnv env(quarnel::state::InjectedEnv::Vars{{c.variable, c.value}});
        const ResolvedBrowserClient resolved = browser_client_resolve(*c.row, env);
        EXPECT_EQ(resolved.page_url, c.page);
        EXPECT_EQ(resolved.exchange_url, c.exchange);
    }
    quarnel::state::InjectedEnv devin(quarnel::state::InjectedEnv::Vars{{"DEVIN_CLI_OAUTH_HOST", "http://127.0.0.1:7"}});
    EXPECT_EQ(browser_client_resolve(DEVIN_BROWSER_ROW, devin).status_url,
              "http://127.0.0.1:7/exa.seat_management_pb.SeatManagementService/GetUserStatus");
}

TEST(OAuthExchanges, PlainTokenAnswerCarriesNoChatGptParts)
{
    // An id token that a ChatGPT reader would mine for its account id and base address.
    const std::string id_token =
        "h." + base64url_encode(R"({"email":"me@example.com","chatgpt_account_id":"acct-1"})") + ".s";
    const std::string body = R"({"access_token":"A","refresh_token":"R","expires_in":60,"id_token":")" + id_token + "\"}";
    auto plain = plain_token_answer_parse(body);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, (OAuthTokenSet{"A", "R", "", "", "me@example.com", 60}));
    auto chatgpt = oauth_tokens_parse(body);
    ASSERT_TRUE(chatgpt);
    EXPECT_EQ(chatgpt->account_id, "acct-1");
    EXPECT_EQ(plain_token_answer_parse(R"({"token":"x"})").error(), "no token in the answer: 13 bytes, fields: token");
}

TEST(OAuthExchanges, OnlySecureOrLoopbackPagesAreOpened)
{
    // A public host over plain http is never handed to the browser, whatever the switch says.
    EXPECT_FALSE(open_sign_in_page("http://example.com/login"));
    EXPECT_FALSE(open_sign_in_page("file:///etc/passwd"));
    EXPECT_FALSE(open_sign_in_page("javascript:alert(1)"));
}

} // namespace
