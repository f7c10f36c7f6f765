// ai/http/url.cpp: the address parser.
#include "ai/http/url.h"

#include "ai/http/message.h"
#include "platform/socket.h"
#include "text/number.h"

namespace quarnel::ai::http {

namespace {

// Control characters (C0, DEL, C1) and every Unicode white-space character, found in the
// UTF-8 bytes without decoding the rest.
bool has_control_or_space(std::string_view text)
{
    // Plain char may be signed, and then bytes such as 0xC2 would compare as negative numbers.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c <= 0x20 || c == 0x7F)
            return true;
        // C2 80 to C2 9F are the C1 controls U+0080 to U+009F; C2 A0 is the no-break space.
        if (c == 0xC2 && i + 1 < n && ((p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) || p[i + 1] == 0xA0))
            return true;
        // U+1680, the Ogham space mark.
        if (c == 0xE1 && i + 2 < n && p[i + 1] == 0x9A && p[i + 2] == 0x80)
            return true;
        if (c == 0xE2 && i + 2 < n) {
            const unsigned char b = p[i + 1], d = p[i + 2];
            // U+2000 to U+200A, the line and paragraph separators U+2028 and U+2029, and U+202F.
            if (b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF))
                return true;
            // U+205F; the E3 case below is U+3000.
            if (b == 0x81 && d == 0x9F)
                return true;
        }
        if (c == 0xE3 && i + 2 < n && p[i + 1] == 0x80 && p[i + 2] == 0x80)
            return true;
    }
    return false;
}

bool is_host_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

// One or more digits with a value from 1 to 65535.
bool parse_port(std::string_view text, uint16_t& port)
{
    const std::optional<uint64_t> value = text::parse_u64(text);
    // The range is checked before narrowing: 65616 cast to 16 bits would become port 80.
    if (!value || *value == 0 || *value > 65535)
        return false;
    port = static_cast<uint16_t>(*value);
    return true;
}

} // namespace

HttpResult<HttpUrl> http_url_parse(std::string_view text)
{
    const auto fail = [&] { return std::unexpected(TransportError::bad_address(std::string(text))); };
    if (text.empty() || has_control_or_space(text))
        return fail();
    // The fragment goes first, so a "://", "/" or "?" inside it cannot affect the split.
    std::string_view rest = text.substr(0, text.find('#'));
    const size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos)
        return fail();
    HttpUrl url;
    const std::string_view scheme = rest.substr(0, scheme_end);
    if (ascii_equal_nocase(scheme, "http")) {
        url.tls = false;
        url.port = 80;
    } else if (ascii_equal_nocase(scheme, "https")) {
        url.tls = true;
        url.port = 443;
    } else {
        return fail();
    }
    rest.remove_prefix(scheme_end + 3);
    const size_t authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    // The npos case needs its own branch, since substr throws on a start beyond the end.
    const std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    std::string_view port_text;
    bool has_port = false;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return fail();
        // For "[::1]:8080" the bracket closes at index 4, so the host is the three characters
        // "::1" and ":8080" is left for the port.
        const std::string_view host = authority.substr(1, close - 1);
        if (!platform::is_ipv6_literal(host))
            return fail();
        url.host = std::string(host);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return fail();
            has_port = true;
            port_text = after.substr(1);
        }
    } else {
        // The first colon ends the host, so an unbracketed "::1" has an empty host and is refused.
        // Credentials are refused too: in "user:pw@host" the port text is "pw@host", and in
        // "user@host" the "@" is no host character.
        const size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (host.empty())
            return fail();
        for (const char c : host)
            if (!is_host_char(c))
                return fail();
        url.host = std::string(host);
        if (colon != std::string_view::npos) {
            has_port = true;
            port_text = authority.substr(colon + 1);
        }
    }
    // A colon with nothing after it is refused; the scheme's default port stands only when there
    // is no colon.
    if (has_port && !parse_port(port_text, url.port))
        return fail();
    if (path.starts_with('/'))
        url.path = std::string(path);
    else
        url.path = "/" + std::string(path);
    return url;
}

} // namespace quarnel::ai::http
