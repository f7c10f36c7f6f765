/*
 * Decides whether a host is written as an IP address and whether an address lies outside the
 * public internet. For the second question the address is parsed by the platform's socket type,
 * printed back in its uniform form, turned into bytes here, and compared with the reserved ranges.
 * The answer leans one way throughout: text that fails at any of these steps counts as not public.
 * IPv4 addresses embedded in IPv4-mapped IPv6 ones are judged by the IPv4 ranges, so both
 * spellings get the same answer.
 */
#include "agent/permissions/connect_check.h"

#include "platform/socket.h"
#include "text/ascii.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::agent {

namespace {

// Requires exactly four groups with at least one digit each. The digits flag refuses "1..2.3" at
// the second dot and "1.2.3." at the end, and the part counter refuses a fourth dot before it
// could write past the array.
std::optional<std::array<uint8_t, 4>> ipv4_bytes(std::string_view dotted)
{
    std::array<uint8_t, 4> out{};
    size_t part = 0;
    unsigned value = 0;
    bool digits = false;
    for (char c : dotted) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + unsigned(c - '0');
            digits = true;
            // Tested after each digit, so value stays small however long the run of digits is.
            if (value > 255)
                return std::nullopt;
        } else if (c == '.' && digits && part < 3) {
            out[part++] = uint8_t(value);
            value = 0;
            digits = false;
        } else {
            return std::nullopt;
        }
    }
    if (!digits || part != 3)
        return std::nullopt;
    out[3] = uint8_t(value);
    return out;
}

// The 16 bytes of a canonical IPv6 text (as the system writes it: hex groups, one "::" at most,
// an IPv4 tail only after "::ffff:" and the like).
std::optional<std::array<uint8_t, 16>> ipv6_bytes(std::string_view text)
{
    std::array<uint16_t, 8> groups{};
    // Groups before and after "::" are collected apart, because the length of the gap is known
    // only once the whole text is read. For "fe80::1", head holds fe80 and tail holds 1.
    std::array<uint16_t, 8> head{}, tail{};
    size_t head_count = 0, tail_count = 0;
    bool after_gap = false;
    size_t pos = 0;
    if (text.starts_with("::")) {
        after_gap = true;
        pos = 2;
    }
    while (pos < text.size()) {
        const size_t end = text.find(':', pos);
        const std::string_view group = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (group.find('.') != std::string_view::npos) {
            auto v4 = ipv4_bytes(group);
            if (!v4)
                return std::nullopt;
            auto& list = after_gap ? tail : head;
            auto& count = after_gap ? tail_count : head_count;
            if (count + 2 > 8)
                return std::nullopt;
            list[count++] = uint16_t((*v4)[0] << 8 | (*v4)[1]);
            list[count++] = uint16_t((*v4)[2] << 8 | (*v4)[3]);
            break;
        }
        unsigned value = 0;
        // At most four hex digits keep value within 0xFFFF, so the later cast to 16 bits loses
        // nothing.
        if (group.empty() || group.size() > 4)
            return std::nullopt;
        for (char c : group) {
            const char l = text::ascii_lower(c);
            if (l >= '0' && l <= '9')
                value = value * 16 + unsigned(l - '0');
            else if (l >= 'a' && l <= 'f')
                value = value * 16 + unsigned(l - 'a' + 10);
            else
                return std::nullopt;
        }
        auto& list = after_gap ? tail : head;
        auto& count = after_gap ? tail_count : head_count;
        if (count >= 8)
            return std::nullopt;
        list[count++] = uint16_t(value);
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
        // A second colon right after the separator marks the gap. A second gap is refused, since
        // the zeros could not be divided between the two.
        if (pos < text.size() && text[pos] == ':') {
            if (after_gap)
                return std::nullopt;
            after_gap = true;
            ++pos;
        }
    }
    // Without a gap all eight groups must be written out; with one, the missing groups are zeros.
    if (head_count + tail_count > 8 || (!after_gap && head_count != 8))
        return std::nullopt;
    for (size_t i = 0; i < head_count; ++i)
        groups[i] = head[i];
    // The tail is aligned to the end, and the untouched groups between stay zero. For "fe80::1"
    // the single tail group lands at index 7.
    for (size_t i = 0; i < tail_count; ++i)
        groups[8 - tail_count + i] = tail[i];
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < 8; ++i) {
        out[2 * i] = uint8_t(groups[i] >> 8);
        out[2 * i + 1] = uint8_t(groups[i] & 0xFF);
    }
    return out;
}

bool ipv4_not_public(const std::array<uint8_t, 4>& a)
{
    if (a[0] == 0 || a[0] == 10 || a[0] == 127)
        return true; // "this network", private, loopback
    if (a[0] == 169 && a[1] == 254)
        return true; // link-local
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31)
        return true;
    if (a[0] == 192 && a[1] == 168)
        return true;
    if (a[0] == 100 && a[1] >= 64 && a[1] <= 127)
        return true; // shared address space
    if (a[0] == 192 && a[1] == 0 && (a[2] == 0 || a[2] == 2))
        return true; // protocol assignments, documentation
    if (a[0] == 198 && (a[1] == 18 || a[1] == 19))
        return true; // benchmarking
    if ((a[0] == 198 && a[1] == 51 && a[2] == 100) || (a[0] == 203 && a[1] == 0 && a[2] == 113))
        return true; // documentation
    return a[0] >= 224; // multicast, reserved and the broadcast address
}

bool ipv6_not_public(const std::array<uint8_t, 16>& b)
{
    bool zero_head = true;
    for (size_t i = 0; i < 10; ++i)
        zero_head = zero_head && b[i] == 0;
    // IPv4-mapped (::ffff:a.b.c.d) and the old IPv4-compatible form reach the IPv4 address.
    if (zero_head && ((b[10] == 0xFF && b[11] == 0xFF) || (b[10] == 0 && b[11] == 0))) {
        bool all_zero_but_last = b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
        if (all_zero_but_last && (b[15] == 0 || b[15] == 1))
            return true; // unspecified, loopback
        return ipv4_not_public({b[12], b[13], b[14], b[15]});
    }
    if (b[0] == 0x64 && b[1] == 0xFF && b[2] == 0x9B) // NAT64 carries an IPv4 address
        return ipv4_not_public({b[12], b[13], b[14], b[15]});
    // The mask ignores the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((b[0] & 0xFE) == 0xFC)
        return true; // unique-local fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return true; // link-local fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)
        return true; // site-local fec0::/10
    if (b[0] == 0xFF)
        return true; // multicast
    // 2001:db8::/32 lies inside 2000::/3, so it must be turned away before the last test, which
    // would accept it.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)
        return true; // documentation
    // Only the global unicast block 2000::/3 is public.
    return (b[0] & 0xE0) != 0x20;
}

} // namespace

bool host_is_address_literal(std::string_view host)
{
    // Brackets come off only as a pair, the way a URL writes an IPv6 host; the size test keeps a
    // lone "[" from matching as both ends.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return platform::is_ipv4_literal(host) || platform::is_ipv6_literal(host);
}

bool ip_address_not_public(std::string_view address)
{
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // The port plays no part in the answer, so 0 is passed; it shows up again in the printed form
    // and is cut off below.
    const auto parsed = platform::SocketAddress::from_literal(address, 0);
    if (!parsed)
        return true; // not an address: nothing proves it public
    const std::string text = parsed->to_string();
    if (parsed->family() == platform::AddressFamily::V4) {
        // Drops the port from the printed address, leaving the dotted part for ipv4_bytes.
        auto bytes = ipv4_bytes(std::string_view(text).substr(0, text.rfind(':')));
        return !bytes || ipv4_not_public(*bytes);
    }
    const size_t close = text.rfind(']');
    if (text.empty() || text.front() != '[' || close == std::string::npos)
        return true;
    std::string_view inner = std::string_view(text).substr(1, close - 1);
    // A zone such as "%eth0" is no part of the 16 bytes, and ipv6_bytes would refuse the group
    // that contains it.
    if (const size_t scope = inner.find('%'); scope != std::string_view::npos)
        inner = inner.substr(0, scope);
    auto bytes = ipv6_bytes(inner);
    return !bytes || ipv6_not_public(*bytes);
}

} // namespace quarnel::agent
