// Keys and tokens stay off plain-text connections that leave the machine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/http/client.h"
#include "ai/http/credential_guard.h"

namespace quarnel::ai::http {
namespace {

using namespace std::chrono_literals;

TEST(PlainHttpCredential, RefusedOffThisMachineUnlessAPrivateAddressIsAllowed)
{
    struct Case {
        const char* url;
        HeaderList headers;
        const char* allow_http; // nullptr: unset
        bool sent;
    };
    const HeaderList bearer = {{"Authorization", "Bearer k"}};
    const Case cases[] = {
        {"http://10.0.0.5/v1", bearer, nullptr, false},
        {"http://10.0.0.5/v1", bearer, "1", true},
        {"http://10.0.0.5/v1", bearer, "yes", false},
        {"http://172.31.2.3/", {{"x-api-key", "k"}}, "1", true},
        {"http://172.32.2.3/", {{"x-api-key", "k"}}, "1", false},
        {"http://192.168.1.9/", {{"Cookie", "s=1"}}, "1", true},
        {"http://[fd12::1]/", {{"api-key", "k"}}, "1", true},
        {"http://[fe80::1]/", {{"api-key", "k"}}, "1", false},
        {"http://private.lan/", bearer, "1", false},
        {"http://example.com/v1?alt=sse&key=abc", {}, nullptr, false},
        {"http://example.com/v1?monkey=1", {}, nullptr, true},
        {"http://example.com/v1", {{"accept", "*/*"}}, nullptr, true},
        {"http://localhost:8080/", bearer, nullptr, true},
        {"http://[::1]/", bearer, nullptr, true},
        {"https://example.com/", bearer, nullptr, true},
    };
    for (const Case& c : cases) {
        if (c.allow_http)
            setenv("QUARNEL_ALLOW_HTTP", c.allow_http, 1);
        else
            unsetenv("QUARNEL_ALLOW_HTTP");
        const auto url = http_url_parse(c.url);
        ASSERT_TRUE(url.has_value()) << c.url;
        const auto checked = plain_http_credential_check(*url, c.headers);
        EXPECT_EQ(checked.has_value(), c.sent) << c.url;
        if (!c.sent) {
            EXPECT_EQ(checked.error(), TransportError::refused(TEXT_PLAIN_HTTP_CREDENTIAL)) << c.url;
        }
    }
    unsetenv("QUARNEL_ALLOW_HTTP");
}

TEST(PlainHttpCredential, TheClientRefusesBeforeConnecting)
{
    // Nothing listens there: a refusal that connected first would be a network error instead.
    HttpClient client = *http_client_new("http://192.0.2.1/v1");
    const HeaderList headers = {{"authorization", "Bearer secret"}};
    const auto answer = http_request(client, {.method = "POST", .headers = headers, .body = "{}", .body_limit = 10}, 5s);
    EXPECT_EQ(answer.error(), TransportError::refused(TEXT_PLAIN_HTTP_CREDENTIAL));
    EXPECT_FALSE(client.last_peer.has_value());
}

} // namespace
} // namespace quarnel::ai::http
