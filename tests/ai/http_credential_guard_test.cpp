// Keys and tokens stay off plain-text connections that leave the machine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/http/client.h"
#include "ai/http/credential_guard.h"

namespace quarnel::ai::http {
namespace {

using namespace std::chrono_literals;

// An address the parser refuses carries nothing anywhere.
bool allowed(const char* text, bool private_networks_allowed)
{
    const auto url = http_url_parse(text);
    return url && credential_destination_allowed(*url, private_networks_allowed);
}

TEST(CredentialDestination, HttpsAnywherePlainHttpToThisMachineOrAnAllowedPrivateAddress)
{
    struct Case {
        const char* url;
        bool without_flag, with_flag;
    };
    const Case cases[] = {
        // https goes anywhere, plain http to this machine always.
        {"https://example.com/v1", true, true},
        {"HTTPS://example.com", true, true},
        {"https://169.254.169.254/", true, true},
        {"http://localhost:8080/", true, true},
        {"http://LocalHost/", true, true},
        {"http://127.0.0.1/", true, true},
        {"http://127.5.6.7:9/", true, true},
        {"http://[::1]:9000/", true, true},
        {"http://[0:0:0:0:0:0:0:1]/", true, true},
        {"http://[::ffff:127.0.0.1]/", true, true},
        // Each private range, and its neighbours outside it.
        {"http://10.0.0.5/v1", false, true},
        {"http://10.255.255.255/", false, true},
        {"http://11.0.0.1/", false, false},
        {"http://172.16.0.1/", false, true},
        {"http://172.31.255.255/", false, true},
        {"http://172.15.0.1/", false, false},
        {"http://172.32.0.1/", false, false},
        {"http://192.168.1.9/", false, true},
        {"http://192.169.0.1/", false, false},
        {"http://[fc00::1]/", false, true},
        {"http://[fd12:3456::1]:8080/x", false, true},
        {"http://[FD00::1]/", false, true},
        {"http://[fe00::1]/", false, false},
        {"http://[::ffff:10.0.0.5]/", false, true},
        {"http://[::ffff:c0a8:0101]/", false, true},
        // Link-local is never private.
        {"http://169.254.169.254/", false, false},
        {"http://169.254.3.4/", false, false},
        {"http://[fe80::1]/", false, false},
        {"http://[febf::1]/", false, false},
        {"http://[::ffff:169.254.169.254]/", false, false},
        {"http://[::ffff:a9fe:a9fe]/", false, false},
        {"http://[fe80::1%25eth0]/", false, false},
        // Other IPv6 forms that carry an IPv4 address are not read as it.
        {"http://[::10.0.0.1]/", false, false},
        {"http://[64:ff9b::a00:1]/", false, false},
        // Public addresses and every host name.
        {"http://203.0.113.7/", false, false},
        {"http://0.0.0.0/", false, false},
        {"http://example.com/", false, false},
        {"http://private.lan/", false, false},
        // Names that look like addresses are names.
        {"http://127.0.0.1.example.net/", false, false},
        {"http://10.0.0.1.nip.io/", false, false},
        {"http://localhost.evil.example/", false, false},
        {"http://localhost./", false, false},
        {"http://127.1/", false, false},
        {"http://0x7f.0.0.1/", false, false},
        {"http://2130706433/", false, false},
        {"http://010.0.0.1/", false, false},
        // A user name before the host is refused, whichever side the trusted part is on.
        {"http://127.0.0.1@evil.example/", false, false},
        {"http://evil.example@127.0.0.1/", false, false},
        {"http://user:pass@localhost/", false, false},
        {"http://10.0.0.1:80@evil.example/", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allowed(c.url, false), c.without_flag) << c.url;
        EXPECT_EQ(allowed(c.url, true), c.with_flag) << c.url;
        const auto url = http_url_parse(c.url);
        if (!url)
            continue;
        // The environment's form: the flag is QUARNEL_ALLOW_HTTP=1 and nothing else.
        for (const char* value : {"1", "yes", " 1", "0"}) {
            setenv("QUARNEL_ALLOW_HTTP", value, 1);
            EXPECT_EQ(credential_destination_allowed(*url), value == std::string("1") ? c.with_flag : c.without_flag)
                << c.url << " with " << value;
        }
        unsetenv("QUARNEL_ALLOW_HTTP");
        EXPECT_EQ(credential_destination_allowed(*url), c.without_flag) << c.url;
    }
}

TEST(CredentialDestination, HostNamesAndAddressesOfThisMachine)
{
    const std::pair<const char*, bool> cases[] = {
        {"LocalHost", true},      {"[::1]", true},          {"::1", true},  {"127.0.0.1", true},
        {"127.0.0.2", true},      {"0:0:0:0:0:0:0:1", true}, {"::ffff:127.0.0.1", true},
        {"[::1", false},          {"", false},              {"localhost.", false},
        {"128.0.0.1", false},     {"::2", false},           {"127.0.0.1.example", false},
    };
    for (const auto& [host, loopback] : cases)
        EXPECT_EQ(host_is_loopback(host), loopback) << host;
}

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
