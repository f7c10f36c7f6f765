#include "ai/relay/relay_url.h"

#include "text/ascii.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::relay {

namespace {

// Goes by code points and not by bytes, so that white space of several bytes, such as U+00A0, is
// found too.
bool has_unicode_white_space(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point))
            return true;
        pos += step.length;
    }
    return false;
}

// An optional "+", then decimal digits, at most 65535.
std::optional<uint16_t> port_parse(std::string_view text)
{
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Tested after every digit, so the value never exceeds 655359 and cannot overflow however
        // long the text is. Leading zeros are harmless: "000443" gives 443.
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

std::expected<RelayUrl, std::string> relay_url_parse(std::string_view text)
{
    const std::string_view url = text::trim_unicode_white_space(text);
    RelayUrl parsed;
    std::string_view rest;
    if (url.size() >= 6 && url.starts_with("tls://")) {
        parsed.scheme = RelayScheme::Tls;
        parsed.port = RELAY_TLS_PORT;
        rest = url.substr(6);
    } else if (url.size() >= 6 && url.starts_with("wss://")) {
        parsed.scheme = RelayScheme::Wss;
        parsed.port = RELAY_WSS_PORT;
        rest = url.substr(6);
    } else if (url.size() >= 5 && url.starts_with("ws://")) {
        parsed.scheme = RelayScheme::Ws;
        parsed.port = RELAY_TLS_PORT;
        rest = url.substr(5);
    } else {
        return std::unexpected("relay URL must start with `tls://` or `wss://`");
    }
    if (rest.empty() || has_unicode_white_space(rest))
        return std::unexpected("relay URL is missing a host or contains whitespace");

    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    parsed.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected("relay URL must not embed credentials");
    if (parsed.scheme == RelayScheme::Tls && parsed.path != "/")
        return std::unexpected("tls:// URL must not include a path (use wss:// for paths)");

    std::string_view host;
    std::optional<std::string_view> port_text;
    // Brackets keep the colons of an IPv6 literal apart from the port: "[::1]:8000" gives host
    // "::1" and port text "8000".
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']', 1);
        if (close == std::string_view::npos)
            return std::unexpected("unclosed IPv6 bracket in relay URL");
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::unexpected("invalid port separator in relay URL");
            port_text = after.substr(1);
        }
    } else {
        // Splits at the last colon, so an IPv6 literal has to come in brackets.
        const size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
    }
    // A colon with nothing after it is an error and does not fall back to the default port.
    if (port_text) {
        const std::optional<uint16_t> port = port_parse(*port_text);
        if (!port)
            return std::unexpected("invalid port `" + std::string(*port_text) + "`");
        parsed.port = *port;
    }
    if (host.empty())
        return std::unexpected("relay URL host is empty");
    if (parsed.scheme == RelayScheme::Ws && !relay_host_is_loopback(host))
        return std::unexpected("plain ws:// is only allowed on loopback; use wss:// or tls://");
    parsed.host = std::string(host);
    return parsed;
}

bool relay_host_is_loopback(std::string_view host)
{
    return text::ascii_equal_nocase(host, "localhost") || host == "127.0.0.1" || host == "::1";
}

std::expected<RelayPin, std::string> relay_pin_parse(std::string_view text)
{
    const std::string_view pin = text::trim_unicode_white_space(text);
    if (pin.size() <= 6 || !(pin.starts_with("sha256:") || pin.starts_with("SHA256:")))
        return std::unexpected("pin must start with `sha256:`");
    std::string digits;
    for (const char c : pin.substr(7)) {
        if (c == ' ' || c == ':')
            continue;
        // Separators are not counted, so the limit applies to the digits alone, and the 65th ends
        // the parse at once.
        if (digits.size() == 64)
            return std::unexpected("pin has too many hex digits (expected 64)");
        digits.push_back(c);
    }
    if (digits.size() < 64)
        return std::unexpected("pin must have 64 hex digits (got " + std::to_string(digits.size()) + ")");
    RelayPin bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Two digits make one byte: "a7" becomes 10 << 4 | 7 = 167. Non-hex characters are noticed
        // only here, after the length has been found right.
        const int high = text::hex_digit_value(digits[2 * i]);
        const int low = text::hex_digit_value(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::unexpected("pin contains non-hex character");
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

bool relay_settings_equal(const RelaySettings& a, const RelaySettings& b)
{
    // Compares field by field; a field added to RelaySettings must be added here too, or a change
    // to it goes unnoticed.
    return a.url == b.url && a.key == b.key && a.machine == b.machine && a.pin == b.pin && a.ca == b.ca;
}

} // namespace quarnel::ai::relay
