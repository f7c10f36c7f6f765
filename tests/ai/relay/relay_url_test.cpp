// The custom relay's address grammar and certificate pin, case by case.
#include <gtest/gtest.h>

#include "ai/relay/relay_url.h"

namespace quarnel::ai::relay {
namespace {

TEST(RelayUrl, AcceptedAddressesWithTheirDefaults)
{
    struct Case {
        const char* text;
        RelayUrl url;
    };
    // Spaces around the address are dropped. Without a port, tls and ws take 7427 and wss takes
    // 443. The host keeps its letter case, as in LocalHost, though the loopback test ignores case.
    // IPv6 brackets are removed from the host, and a port may be written +80 or be 0.
    const Case cases[] = {
        {"  tls://relay.example  ", {"relay.example", "/", 7427, RelayScheme::Tls}},
        {"tls://relay.example:9000/", {"relay.example", "/", 9000, RelayScheme::Tls}},
        {"wss://relay.example", {"relay.example", "/", 443, RelayScheme::Wss}},
        {"wss://relay.example:8443/a/b?c", {"relay.example", "/a/b?c", 8443, RelayScheme::Wss}},
        {"ws://LocalHost:1/x", {"LocalHost", "/x", 1, RelayScheme::Ws}},
        {"ws://[::1]/", {"::1", "/", 7427, RelayScheme::Ws}},
        {"ws://127.0.0.1:+80", {"127.0.0.1", "/", 80, RelayScheme::Ws}},
        {"wss://[2001:db8::1]:0", {"2001:db8::1", "/", 0, RelayScheme::Wss}},
        {"wss://[::1]:8443/x", {"::1", "/x", 8443, RelayScheme::Wss}},
        {"tls://10.0.0.1:9000", {"10.0.0.1", "/", 9000, RelayScheme::Tls}},
        // Without brackets the last colon splits off the port.
        {"wss://2001:db8::1", {"2001:db8:", "/", 1, RelayScheme::Wss}},
    };
    for (const Case& c : cases) {
        auto got = relay_url_parse(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.url) << c.text;
    }
}

TEST(RelayUrl, RefusedAddressesNameTheirFault)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://relay.example", "relay URL must start with `tls://` or `wss://`"},
        {"TLS://relay.example", "relay URL must start with `tls://` or `wss://`"},
        {"tls://", "relay URL is missing a host or contains whitespace"},
        {"wss://relay.example/a b", "relay URL is missing a host or contains whitespace"},
        {"wss://relay.example/a\u00a0b", "relay URL is missing a host or contains whitespace"},
        {"wss://user:pw@relay.example", "relay URL must not embed credentials"},
        {"tls://relay.example/x", "tls:// URL must not include a path (use wss:// for paths)"},
        {"wss://[::1", "unclosed IPv6 bracket in relay URL"},
        {"wss://[::1]x", "invalid port separator in relay URL"},
        {"wss://[::1]:", "invalid port ``"},
        {"wss://relay.example:65536", "invalid port `65536`"},
        {"tls://relay.example:", "invalid port ``"},
        {"tls://ho st", "relay URL is missing a host or contains whitespace"},
        {"wss://relay.example:-1", "invalid port `-1`"},
        {"wss://:443", "relay URL host is empty"},
        {"tls://:80", "relay URL host is empty"},
        {"ws://relay.example", "plain ws:// is only allowed on loopback; use wss:// or tls://"},
        {"ws://127.0.0.2", "plain ws:// is only allowed on loopback; use wss:// or tls://"},
    };
    for (const auto& [text, message] : cases) {
        auto got = relay_url_parse(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error(), message) << text;
    }
}

TEST(RelayUrl, LoopbackIsThreeExactForms)
{
    // Letter case is ignored for the name.
    for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "::1"})
        EXPECT_TRUE(relay_host_is_loopback(host)) << host;
    // The bracketed form fails because this check expects the host as the parser leaves it,
    // without brackets. Other spellings of the same address, or a trailing dot, are not
    // normalised.
    for (const char* host : {"127.0.0.2", "[::1]", "0:0:0:0:0:0:0:1", "localhost.", ""})
        EXPECT_FALSE(relay_host_is_loopback(host)) << host;
}

TEST(RelayPin, GroupedDigitsDecodeAndFaultsAreNamed)
{
    // The first half is in lower case and the second in upper case, so both kinds of digit are
    // decoded.
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    std::string paired;
    // Puts a colon between the bytes, as in 00:11:22, with none in front of the first.
    for (size_t i = 0; i < hex.size(); i += 2)
        paired += (i ? ":" : "") + hex.substr(i, 2);
    // The digits may be plain, split by colons or split by a space, and the prefix may be all
    // lower or all upper case.
    for (const std::string& text : {"sha256:" + hex, " SHA256:" + paired + " ", "sha256:" + hex.substr(0, 32) + " " + hex.substr(32)}) {
        auto pin = relay_pin_parse(text);
        ASSERT_TRUE(pin.has_value()) << text << ": " << pin.error();
        // Bytes 1 and 31 come from the second pair and the last pair, so a separator that shifted
        // the digits would show here.
        EXPECT_EQ((*pin)[1], 0x11);
        EXPECT_EQ((*pin)[31], 0xff);
    }
    // A prefix in mixed case is refused. Dropping a digit leaves 63, and the count is named. With
    // "g" in place of the missing digit, the bad character is reported and not the count.
    const std::pair<std::string, const char*> refused[] = {
        {"Sha256:" + hex, "pin must start with `sha256:`"},
        {"sha256", "pin must start with `sha256:`"},
        {"sha256:" + hex.substr(1), "pin must have 64 hex digits (got 63)"},
        {"sha256:" + hex + "0", "pin has too many hex digits (expected 64)"},
        {"sha256:" + hex.substr(1) + "g", "pin contains non-hex character"},
    };
    for (const auto& [text, message] : refused) {
        auto pin = relay_pin_parse(text);
        ASSERT_FALSE(pin.has_value()) << text;
        EXPECT_EQ(pin.error(), message) << text;
    }
}

TEST(RelaySettings, EqualOnlyWhenEveryValueIs)
{
    const RelaySettings base{"tls://r", "k", "m", std::nullopt, std::nullopt};
    RelaySettings pinned = base;
    // A pin that is set differs from no pin, whatever its bytes are.
    pinned.pin = RelayPin{};
    RelaySettings ca = base;
    // In the same way, an empty CA text is not equal to an absent one.
    ca.ca = "";
    RelaySettings machine = base;
    machine.machine = "n";
    EXPECT_TRUE(relay_settings_equal(base, base));
    for (const RelaySettings* other : {&pinned, &ca, &machine})
        EXPECT_FALSE(relay_settings_equal(base, *other));
}

} // namespace
} // namespace quarnel::ai::relay
