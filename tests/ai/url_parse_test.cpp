// Address parsing and loopback hosts.
#include <gtest/gtest.h>

#include "ai/http/url.h"

namespace quarnel::ai::http {
namespace {

TEST(HttpUrlParse, AcceptedAddressesGiveTheirParts)
{
    struct Case {
        const char* text;
        HttpUrl url;
    };
    const Case cases[] = {
        {"HTTPS://Api.Host", {"Api.Host", "/", 443, true}},
        {"https://host:8443/chat/send?x=1#frag", {"host", "/chat/send?x=1", 8443, true}},
        {"http://[::1]:8080/x", {"::1", "/x", 8080, false}},
        {"http://[::1]", {"::1", "/", 80, false}},
        {"https://a_b.host/", {"a_b.host", "/", 443, true}},
        {"https://h?x=1", {"h", "/?x=1", 443, true}},
        {"http://h/a/b?c", {"h", "/a/b?c", 80, false}},
        {"http://h:65535", {"h", "/", 65535, false}},
        {"http://h/%zz#%%", {"h", "/%zz", 80, false}},
        {"https://h/caf\xC3\xA9", {"h", "/caf\xC3\xA9", 443, true}},
        {"http://[::ffff:192.0.2.1]/", {"::ffff:192.0.2.1", "/", 80, false}},
    };
    for (const Case& c : cases) {
        const auto url = http_url_parse(c.text);
        ASSERT_TRUE(url.has_value()) << c.text;
        EXPECT_EQ(*url, c.url) << c.text;
    }
}

TEST(HttpUrlParse, RefusalsCarryTheWholeAddress)
{
    // Ports 0 and 65536 lie just outside the accepted range. Percent signs and non-ASCII letters
    // pass in a path but not in a host, while Unicode spaces such as C2 A0 are refused even in a
    // path.
    const char* cases[] = {
        "http://[127.0.0.1]/", "http://[::1]x/", "http://[::1", "https://user@host/", "https://host:/",
        "https://host:0/", "https://host:65536/", "https://host:+80/", "https:// host/", "https://ho\tst/",
        "https://host/a\nb", "https://host/a\xC2\xA0" "b", "https://host/\xE3\x80\x80", "https://host/\xC2\x85",
        "ftp://host/", "host/path", "https://", "", "https://h%41/", "https://h\xC3\xA9/", "http://:80/",
        "https://host:8a/",
    };
    for (const char* text : cases) {
        const auto url = http_url_parse(text);
        ASSERT_FALSE(url.has_value()) << text;
        // The error must hold the address exactly as given, including control characters.
        EXPECT_EQ(url.error(), TransportError::bad_address(text)) << text;
    }
}

} // namespace
} // namespace quarnel::ai::http
