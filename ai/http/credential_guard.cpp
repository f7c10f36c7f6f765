// ai/http/credential_guard.cpp: where a credential may travel, and the plain-http refusal.
#include "ai/http/credential_guard.h"

#include "platform/env.h"
#include "platform/socket.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quarnel::ai::http {

namespace {

// Lower case by convention only, since both users compare without regard to case. A header added
// here counts at once for the plain-http refusal and for header_named_like_credential.
constexpr auto CREDENTIAL_HEADERS = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "authorization",
        "proxy-authorization",
        "cookie",
        "x-api-key",
        "api-key",
        "x-goog-api-key",
    });
});

// Elsewhere is the strict answer: whatever cannot be classified ends there and gets no credential
// over plain http.
enum class Reach : uint8_t { ThisMachine, PrivateNetwork, Elsewhere };

// An IPv4 address by the canonical dotted text of the system's own parser.
Reach ipv4_reach(std::string_view dotted)
{
    unsigned a = 0, b = 0;
    if (std::sscanf(std::string(dotted).c_str(), "%u.%u.", &a, &b) != 2)
        return Reach::Elsewhere;
    if (a == 127)
        return Reach::ThisMachine;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168))
        return Reach::PrivateNetwork;
    return Reach::Elsewhere; // 169.254/16 (link-local) included
}

// Where an address literal leads. The system's parser reads the literal (so "127.1", "0x7f.1"
// or "10.0.0.1.example" are names, never addresses) and its canonical text is classified.
Reach host_reach(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The one name accepted without being an address. It is compared as text, with no lookup.
    if (ascii_equal_nocase(host, "localhost"))
        return Reach::ThisMachine;
    // The port is irrelevant here, so 0 is passed and its ":0" is cut off again below. Other names
    // fail to parse and count as Elsewhere, even if they would resolve to a private address.
    const auto address = platform::SocketAddress::from_literal(host, 0);
    if (!address)
        return Reach::Elsewhere;
    const std::string text = address->to_string(); // "a.b.c.d:0" or "[...]:0"
    if (address->family() == platform::AddressFamily::V4)
        return ipv4_reach(std::string_view(text).substr(0, text.rfind(':')));
    // Takes what stands between the brackets: "[fd00::1]:0" gives "fd00::1".
    const std::string_view v6 = std::string_view(text).substr(1, text.rfind(']') - 1);
    if (v6 == "::1")
        return Reach::ThisMachine;
    // An IPv4-mapped address reaches the IPv4 address it carries.
    if (v6.starts_with("::ffff:") && v6.find('.') != std::string_view::npos)
        return ipv4_reach(v6.substr(7));
    // The first group is zero here, so the address cannot be in fc00::/7, and there are no leading
    // digits for the scan below to read.
    if (v6.starts_with("::"))
        return Reach::Elsewhere;
    unsigned first = 0;
    if (std::sscanf(std::string(v6).c_str(), "%x:", &first) != 1)
        return Reach::Elsewhere;
    // The mask keeps the top seven bits, so fc00 and fdff both match, while fe80 gives fe00 and
    // does not.
    return (first & 0xFE00) == 0xFC00 ? Reach::PrivateNetwork : Reach::Elsewhere; // fe80::/10 elsewhere
}

} // namespace

bool request_carries_credential(const HttpUrl& origin, const HeaderList& headers)
{
    // Only the name counts; a credential header with an empty value is enough.
    for (const auto& [name, value] : headers)
        for (const std::string_view credential : CREDENTIAL_HEADERS)
            if (ascii_equal_nocase(name, credential))
                return true;
    const size_t query = origin.path.find('?');
    if (query == std::string::npos)
        return false;
    std::string_view rest = std::string_view(origin.path).substr(query + 1);
    // Each turn drops one parameter; the path's length bounds the turns.
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view param = rest.substr(0, amp);
        // Matched at the start of a parameter, so in "a=1&key=x" the second turn finds "key=x",
        // while "monkey=x" does not match.
        if (param.starts_with("key=") || param.starts_with("api_key=") || param.starts_with("access_token="))
            return true;
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return false;
}

bool header_named_like_credential(std::string_view name)
{
    for (const std::string_view credential : CREDENTIAL_HEADERS)
        if (ascii_equal_nocase(name, credential))
            return true;
    // Looks for the parts anywhere in the name, so "X-Session-Token" matches. This is wider than
    // request_carries_credential, which knows only the exact header names.
    const std::string lowered = text::ascii_lower(name);
    for (const std::string_view part : {"authorization", "cookie", "token", "key", "secret"})
        if (lowered.find(part) != std::string::npos)
            return true;
    return false;
}

bool host_is_loopback(std::string_view host)
{
    return host_reach(host) == Reach::ThisMachine;
}

bool credential_destination_allowed(const HttpUrl& origin, bool private_networks_allowed)
{
    if (origin.tls)
        return true;
    const Reach reach = host_reach(origin.host);
    return reach == Reach::ThisMachine || (reach == Reach::PrivateNetwork && private_networks_allowed);
}

bool credential_destination_allowed(const HttpUrl& origin)
{
    // The variable is read on each call, and only the exact value "1" allows private networks;
    // "true" or "yes" does not.
    return credential_destination_allowed(origin, platform::env_var("QUARNEL_ALLOW_HTTP") == "1");
}

HttpResult<void> plain_http_credential_check(const HttpUrl& origin, const HeaderList& headers)
{
    // The request is examined first, so one without a credential is never refused and does not
    // read the environment.
    if (!request_carries_credential(origin, headers) || credential_destination_allowed(origin))
        return {};
    return std::unexpected(TransportError::refused(TEXT_PLAIN_HTTP_CREDENTIAL));
}

namespace {

// Three octets are enough because the narrowest ranges listed are /24 blocks, such as
// 198.51.100.x. The test a >= 224 takes in multicast and everything above it.
bool ipv4_is_special(uint8_t a, uint8_t b, uint8_t c)
{
    return a == 0 || a == 10 || a == 127 || a >= 224 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31)
           || (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127) || (a == 192 && b == 0 && (c == 0 || c == 2))
           || (a == 198 && (b == 18 || b == 19)) || (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113);
}

} // namespace

bool socket_address_is_special(const platform::SocketAddress& address)
{
    const auto b = address.bytes();
    if (address.family() == platform::AddressFamily::V4)
        return ipv4_is_special(b[0], b[1], b[2]);
    static constexpr std::array<uint8_t, 12> MAPPED = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The IPv4 octets follow the 12-byte prefix, so the first three of them are bytes 12 to 14.
    if (std::equal(MAPPED.begin(), MAPPED.end(), b.begin()))
        return ipv4_is_special(b[12], b[13], b[14]);
    const unsigned g1 = (unsigned(b[0]) << 8) | b[1];
    const unsigned g2 = (unsigned(b[2]) << 8) | b[3];
    // Works as an allow list: only 2000 to 3ffe can be public, less 2002 and parts of 2001. So
    // 2a00::1 is public, while 2001:db8::1, 2001:100::1 (second group below 0200), ::1 and fe80::1
    // are special.
    const bool is_public = g1 >= 0x2000 && g1 <= 0x3ffe && g1 != 0x2002 && (g1 != 0x2001 || (g2 != 0x0db8 && g2 >= 0x0200));
    return !is_public;
}

} // namespace quarnel::ai::http
