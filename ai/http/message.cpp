// ai/http/message.cpp: request heads, header look-up and duration texts.
#include "ai/http/message.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/number.h"
#include "text/white_space.h"

#include <limits>

namespace quarnel::ai::http {

namespace {

bool is_token_char(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
}

// Both saturating helpers stop at the largest value, so a huge duration stays huge instead of
// wrapping round to a short wait.
uint64_t saturating_mul(uint64_t a, uint64_t b)
{
    uint64_t out;
    return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

uint64_t saturating_add(uint64_t a, uint64_t b)
{
    uint64_t out;
    return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

} // namespace

std::string user_agent_text()
{
    return "quarnel/" + std::string(program_version_text());
}

HeaderList default_request_headers()
{
    return {{"accept", "*/*"}, {"user-agent", user_agent_text()}};
}

// Empty text is refused, so a header without a name fails request_is_well_formed; an empty method
// gets past only through the separate test there.
bool is_token_text(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!is_token_char(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool is_header_value_text(std::string_view text)
{
    for (const char ch : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
        // test below would refuse them as controls.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

// request_head_write copies names and values unchecked, so this test belongs before it: a CR or LF
// in a value would end the line and start another header.
bool request_is_well_formed(std::string_view method, const HeaderList& headers)
{
    // An empty method has no bad character; the server refuses it as it sees fit.
    if (!method.empty() && !is_token_text(method))
        return false;
    for (const auto& [name, value] : headers)
        if (!is_token_text(name) || !is_header_value_text(value))
            return false;
    return true;
}

// For a large body the result holds only a view in separate, so the body's owner must keep it
// alive until it is written.
RequestHead request_head_write(const HttpUrl& origin, std::string_view method, const HeaderList& headers,
                               std::string_view body, const HeaderList& defaults)
{
    // A body of exactly 65536 bytes still travels with the head; one of 65537 goes separately.
    const bool inline_body = body.size() <= INLINE_BODY_LIMIT;
    RequestHead out;
    out.head.reserve(512 + (inline_body ? body.size() : 0));
    out.head.append(method).append(" ").append(origin.path).append(" HTTP/1.1\r\n");
    out.head.append("host: ");
    // A colon in the host means an IPv6 address. The brackets keep its colons apart from the one
    // before the port, as in "[::1]:8080".
    if (origin.host.find(':') != std::string::npos)
        out.head.append("[").append(origin.host).append("]");
    else
        out.head.append(origin.host);
    if (origin.port != (origin.tls ? 443 : 80))
        out.head.append(":").append(std::to_string(origin.port));
    out.head.append("\r\n");
    const auto write = [&](const std::string& name, const std::string& value) {
        out.head.append(name).append(": ").append(value).append("\r\n");
    };
    // A caller's header replaces the default whatever its case: "User-Agent" suppresses
    // "user-agent", so the name is not sent twice.
    for (const auto& [name, value] : defaults)
        if (!header_find(headers, name))
            write(name, value);
    for (const auto& [name, value] : headers)
        write(name, value);
    // The blank line that ends the head is written here, so no header may be added after this. The
    // length also counts a body that follows in its own write.
    out.head.append("content-length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    if (inline_body)
        out.head.append(body);
    else
        out.separate = body;
    return out;
}

// The view points into the list and is valid only while that header is neither changed nor
// destroyed.
std::optional<std::string_view> header_find(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (ascii_equal_nocase(key, name))
            return std::string_view(value);
    return std::nullopt;
}

// Reads number and unit pairs until the text ends and adds them up: "1h30m" gives 3600 + 1800 =
// 5400. One bad pair makes the whole text no duration.
std::optional<uint64_t> duration_text_seconds(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text.empty())
        return std::nullopt;
    uint64_t total = 0;
    size_t i = 0;
    while (i < text.size()) {
        const size_t number_start = i;
        while (i < text.size() && (text::is_ascii_digit(text[i]) || text[i] == '.'))
            ++i;
        const std::string_view number = text.substr(number_start, i - number_start);
        const size_t unit_start = i;
        while (i < text.size() && text::is_ascii_letter(text[i]))
            ++i;
        const std::string unit = text::ascii_lower(text.substr(unit_start, i - unit_start));
        // Blanks are skipped only after a unit: "1h 30m" is read, but "1 h" leaves the unit empty
        // and is refused.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        // This also keeps the loop moving: a character that is neither digit, point nor letter
        // leaves both parts empty and would otherwise be met again for ever.
        if (number.empty() || unit.empty())
            return std::nullopt;
        const size_t point = number.find('.');
        const std::string_view whole_text = number.substr(0, point);
        const std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
        // Refuses ".5s" for its missing whole part and "1.2.3s" for its second point.
        if (whole_text.empty() || fraction.find('.') != std::string_view::npos)
            return std::nullopt;
        const auto whole = text::parse_u64(whole_text);
        if (!whole)
            return std::nullopt;
        uint64_t unit_seconds;
        // The unit is the full run of letters, so "30ms" is looked up as "ms" and refused rather
        // than read as 30 minutes.
        if (unit == "d" || unit == "day" || unit == "days")
            unit_seconds = 86400;
        else if (unit == "h" || unit == "hr" || unit == "hrs" || unit == "hour" || unit == "hours")
            unit_seconds = 3600;
        else if (unit == "m" || unit == "min" || unit == "mins" || unit == "minute" || unit == "minutes")
            unit_seconds = 60;
        else if (unit == "s" || unit == "sec" || unit == "secs" || unit == "second" || unit == "seconds")
            unit_seconds = 1;
        else
            return std::nullopt;
        uint64_t value = saturating_mul(*whole, unit_seconds);
        if (unit_seconds == 1) {
            // Rounds up so that a wait is not cut short: "1.5s" gives 2, while "1.0s" stays 1.
            if (fraction.find_first_not_of('0') != std::string_view::npos)
                value = saturating_add(value, 1);
        } else if (!fraction.empty()) {
            return std::nullopt;
        }
        total = saturating_add(total, value);
    }
    return total;
}

} // namespace quarnel::ai::http
