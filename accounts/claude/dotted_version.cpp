#include "accounts/claude/dotted_version.h"

#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

std::optional<uint32_t> leading_number(std::string_view part)
{
    // A plus sign may stand before the digits, as an unsigned number's text allows.
    if (!part.empty() && part[0] == '+')
        part.remove_prefix(1);
    if (part.empty() || part[0] < '0' || part[0] > '9')
        return std::nullopt;
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

std::optional<DottedVersion> version_parse_dotted(std::string_view text)
{
    std::string_view rest = text::trim_unicode_white_space(text);
    uint32_t numbers[3] = {};
    for (size_t k = 0; k < 3; ++k) {
        const size_t dot = rest.find('.');
        // The third part may end the text; the first two need a dot after them.
        if (dot == std::string_view::npos && k < 2)
            return std::nullopt;
        const std::optional<uint32_t> number = leading_number(rest.substr(0, dot));
        if (!number)
            return std::nullopt;
        numbers[k] = *number;
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return DottedVersion{numbers[0], numbers[1], numbers[2]};
}

} // namespace quarnel::accounts
