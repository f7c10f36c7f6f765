// The encoders, member readers, answer descriptions and token-answer parsers of the sign-ins.
#include "cli/oauth/token_text.h"

#include "accounts/credentials/jwt.h"

#include <gtest/gtest.h>

#include <string>

using namespace quarnel::cli;
using quarnel::accounts::email_address_looks_valid;
using quarnel::accounts::jwt_email_claim;
using quarnel::accounts::jwt_payload_decode;

namespace {

std::string token_jwt(const std::string& payload) { return "h." + base64url_encode(payload) + ".s"; }

TEST(OAuthEncoders, Base64PercentAndForm)
{
    EXPECT_EQ(base64url_encode("abc"), "YWJj");
    EXPECT_EQ(base64url_encode("ab"), "YWI");
    EXPECT_EQ(base64url_encode(std::string(1, '\0')), "AA");
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(form_urlencode({{"client_id", "x y"}, {"scope", "a:b"}}), "client_id=x%20y&scope=a%3Ab");
    EXPECT_EQ(form_urlencode({}), "");
    EXPECT_EQ(json_object_of_strings({{"a", "q\"\\\n"}, {"b", ""}}), R"({"a":"q\"\\\n","b":""})");
}

TEST(OAuthEncoders, QueryDecodeAndParameters)
{
    EXPECT_EQ(url_query_decode("a%2Fb+c%zz"), "a/b c%zz");
    EXPECT_EQ(url_query_decode("%"), "%");
    EXPECT_EQ(url_query_decode("%ff"), "\xef\xbf\xbd");
    struct Case {
        std::string url, key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"/callback?code=a%2Bb&state=s", "code", "a+b"},
        {"/callback?code=&state=s", "code", ""},
        {"/callback?flag&code=1", "code", "1"},
        {"/callback?xcode=1&code=2", "code", "2"},
        {"/callback?code=1&code=2", "code", "1"},
        {"/callback", "code", std::nullopt},
        {"/callback?c%6Fde=1", "code", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_query_param(c.url, c.key), c.value) << c.url;
}

TEST(OAuthJwt, PayloadExpiryAndEmail)
{
    EXPECT_EQ(jwt_payload_decode("h.YWJj.s"), "abc");
    EXPECT_EQ(jwt_payload_decode("h.YWJj"), "abc");
    EXPECT_EQ(jwt_payload_decode("YWJj"), std::nullopt);
    EXPECT_EQ(jwt_payload_decode("h.YW+j.s"), std::nullopt);
    EXPECT_EQ(jwt_payload_decode("h.YW/j.s"), std::nullopt);
    EXPECT_EQ(jwt_exp_claim(token_jwt(R"({"exp":1700000000})")), 1700000000u);
    EXPECT_EQ(jwt_exp_claim(token_jwt(R"({"exp":-1})")), std::nullopt);

    // The first claim that looks like an address wins.
    EXPECT_EQ(jwt_email_claim(token_jwt(R"({"email":"a@b","preferred_username":"p@q.io"})")), "p@q.io");
    EXPECT_EQ(jwt_email_claim(token_jwt(R"({"email":"x@y.com","upn":"u@v.w"})")), "x@y.com");
    const std::string local(242, 'a');
    EXPECT_TRUE(email_address_looks_valid(local + "@example.com"));  // 255 - 1 bytes
    EXPECT_FALSE(email_address_looks_valid(local + "a@example.com")); // 255 bytes
    for (const char* bad : {"@a.b", "a@@b.c", "a@b@c.d", "a@.b", "a@b.", "a b@c.d", "a@c.d\x01", "a\xc2\xa0@c.d",
                            "a\xc2\x85@c.d", "a@cd"})
        EXPECT_FALSE(email_address_looks_valid(bad)) << bad;
}

TEST(OAuthJsonMembers, OnlyTopLevelMembersOfTheRightType)
{
    EXPECT_EQ(json_top_level_string(R"({"a":{"access_token":"x"}})", "access_token"), std::nullopt);
    EXPECT_EQ(json_top_level_string(R"({"access_token":5})", "access_token"), std::nullopt);
    EXPECT_EQ(json_top_level_string(R"({"access_token":""})", "access_token"), "");
    EXPECT_EQ(json_top_level_string(" \n{\"k\":\"\\u00e9\\ud800\"}", "k"), "\xc3\xa9\xef\xbf\xbd");
    EXPECT_EQ(json_top_level_string(R"({"\u006b":"x"})", "k"), std::nullopt);
    EXPECT_EQ(json_top_level_string(R"([{"k":"x"}])", "k"), std::nullopt);
    EXPECT_EQ(json_top_level_string(R"({"a":tru,"k":"x"})", "k"), std::nullopt);
    EXPECT_EQ(json_top_level_uint(R"({"expires_in":-5})", "expires_in"), std::nullopt);
    EXPECT_EQ(json_top_level_uint(R"({"expires_in":3600})", "expires_in"), 3600u);
    EXPECT_EQ(json_top_level_uint(R"({"expires_in":1.5})", "expires_in"), std::nullopt);
    EXPECT_EQ(json_top_level_uint(R"({"expires_in":"60"})", "expires_in"), std::nullopt);
    EXPECT_EQ(json_top_level_bool(R"({"x":1,"ok":false})", "ok"), false);
    EXPECT_EQ(json_top_level_bool(R"({"ok":null})", "ok"), std::nullopt);
}

TEST(OAuthAnswerTexts, SummaryShapeAndErrors)
{
    EXPECT_EQ(http_answer_summary("<html><head><title> Sign in </title>"), "a page instead of an API answer (Sign in)");
    EXPECT_EQ(http_answer_summary("<html><title> </title>"), "a page instead of an API answer");
    EXPECT_EQ(http_answer_summary("<html>no title"), "a page instead of an API answer");
    const std::string two_hundred(200, 'x');
    EXPECT_EQ(http_answer_summary(two_hundred), two_hundred);
    EXPECT_EQ(http_answer_summary(two_hundred + "y"), two_hundred + "…");
    EXPECT_EQ(http_answer_summary(std::string(199, 'x') + "\xc3\xa9z"), std::string(199, 'x') + "\xc3\xa9…");
    EXPECT_EQ(http_answer_summary("a\nb\x1b"), "a\\nb\\u{1b}");
    EXPECT_EQ(escape_control_chars("q\"\\\t\r\xc2\x85"), "q\"\\\\t\\r\\u{85}");

    EXPECT_EQ(describe_answer_shape("{}"), "2 bytes, not a JSON object");
    EXPECT_EQ(describe_answer_shape("[1,2]"), "5 bytes, not a JSON object");
    EXPECT_EQ(describe_answer_shape(R"({"status":"waiting"})"), "20 bytes, fields: status");
    EXPECT_EQ(describe_answer_shape(R"({"a\"b":1,"c":{"d":2},"e":[)"), "27 bytes, fields: a\\\"b, c, e");
    std::string fifteen = "{";
    for (int i = 0; i < 15; ++i)
        fifteen += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"secret\"";
    fifteen += "}";
    const std::string shape = describe_answer_shape(fifteen);
    EXPECT_NE(shape.find("fields: k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10, k11"), std::string::npos);
    EXPECT_EQ(shape.find("k12"), std::string::npos);
    EXPECT_EQ(shape.find("secret"), std::string::npos);

    EXPECT_EQ(connect_error_text(R"({"code":"unauthenticated","message":"bad"})"), "unauthenticated: bad");
    EXPECT_EQ(connect_error_text(R"({"code":"x","message":""})"), "x");
    EXPECT_EQ(connect_error_text(R"({"message":"m"})"), std::nullopt);
    EXPECT_EQ(error_body_text("oops"), "oops");
}

TEST(OAuthTokenParsers, TableOfAnswers)
{
    const std::string id_token = token_jwt(R"({"email":"me@example.com","chatgpt_account_id":"acc-1"})");
    const std::string access_with_claims = token_jwt(R"({"sub":"user-9","email":"c@d.io","exp":1})");
    auto chat = oauth_tokens_parse(R"({"access_token":"A","refresh_token":"R","expires_in":0,"id_token":")" + id_token
                                   + "\"}");
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ(*chat, (OAuthTokenSet{"A", "R", std::string(CHATGPT_CODEX_BASE_URL), "acc-1", "me@example.com", 0}));

    auto device = device_token_answer_parse(R"({"access_token":")" + access_with_claims
                                            + R"(","expires_in":60,"resource_url":"portal.example"})");
    ASSERT_TRUE(device);
    EXPECT_EQ(*device, (OAuthTokenSet{access_with_claims, "", "portal.example", "", "c@d.io", 60}));

    auto camel = camel_token_answer_parse(R"({"accessToken":")" + access_with_claims + R"(","refresh_token":"r2"})");
    ASSERT_TRUE(camel);
    EXPECT_EQ(camel->account_id, "user-9");
    EXPECT_EQ(camel->refresh_token, "r2");
    EXPECT_EQ(camel->expires_in, 0u); // exp 1 lies in the past

    auto google = google_token_answer_parse(R"({"access_token":"G","expires_in":0})", "old-refresh");
    ASSERT_TRUE(google);
    EXPECT_EQ(google->refresh_token, "old-refresh");

    // Errors name the answer's shape only, never a value.
    struct Bad {
        std::string body;
        std::string error;
    };
    const Bad bad[] = {
        {R"({"token":"SECRET"})", "no token in the answer: 18 bytes, fields: token"},
        {"<html>", "no token in the answer: 6 bytes, not a JSON object"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(oauth_tokens_parse(b.body).error(), b.error);
        EXPECT_EQ(device_token_answer_parse(b.body).error(), b.error);
        EXPECT_EQ(camel_token_answer_parse(b.body).error(), b.error);
    }
    EXPECT_EQ(camel_token_answer_parse(R"({"accessToken":""})").error(), "no token in the answer: 18 bytes, fields: accessToken");
    EXPECT_EQ(google_token_answer_parse(R"({"access_token":"  "})", "").error(), "the token endpoint returned no access token");
}

TEST(OAuthTokenParsers, ExpiryFromTheTokenAndTheStoredEntry)
{
    const std::string token = token_jwt(R"({"exp":2000})");
    EXPECT_EQ(expires_in_from_exp(token, 1500 * 1000), 500u);
    EXPECT_EQ(expires_in_from_exp(token, 2500 * 1000), 0u);
    EXPECT_EQ(expires_in_from_exp(token, -5), 2000u);
    EXPECT_EQ(expires_in_from_exp("opaque", 0), 0u);

    OAuthTokenSet set{"a", "r", "b", "id", "e@x.io", 3600};
    auto entry = oauth_entry_from_tokens(set, 1000, "");
    EXPECT_EQ(entry.expires, 3601000u);
    EXPECT_EQ(entry.account, "e@x.io");
    set.expires_in = 0;
    entry = oauth_entry_from_tokens(set, 1000, "work");
    EXPECT_EQ(entry.expires, 0u);
    EXPECT_EQ(entry.account, "work");
    EXPECT_EQ(entry.base, "b");
    EXPECT_EQ(entry.id, "id");
}

TEST(OAuthTokenText, AHugeLifetimeIsKeptAsTheLatestExpiryAuthJsonReadsBack)
{
    // Past the signed range, and past the unsigned one where the product wraps into the past.
    for (const uint64_t lifetime :
         {uint64_t(9'300'000'000'000'000), uint64_t(18'446'744'073'709'552), uint64_t(INT64_MAX)}) {
        SCOPED_TRACE(lifetime);
        const OAuthTokenSet set{"a", "r", "", "", "", lifetime};
        const quarnel::accounts::OAuthCredential entry = oauth_entry_from_tokens(set, 1'760'000'000'000, "");
        EXPECT_EQ(entry.expires, uint64_t(INT64_MAX));
        quarnel::accounts::AuthStore store;
        quarnel::accounts::auth_put_credential(store, "xai", entry);
        const quarnel::accounts::AuthStore back =
            quarnel::accounts::auth_parse_readable(quarnel::accounts::auth_text(store), "auth.json");
        EXPECT_EQ(back.damage, std::nullopt);
        ASSERT_EQ(back.entries.size(), 1u);
        EXPECT_EQ(*back.entries[0].oauth(), entry);
    }
}

} // namespace
