#include "state/models/model_name.h"

#include "state/settings/check/chars.h"
#include "text/utf8.h"

#include <array>
#include <utility>

namespace quarnel::state {

namespace {

constexpr size_t LEGACY_NAME_MAX_BYTES = 4096;

struct Range {
    char32_t first;
    char32_t last;
};

bool in_ranges(char32_t c, const Range* ranges, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (c >= ranges[i].first && c <= ranges[i].last)
            return true;
    return false;
}

// Format characters, separators other than the space, surrogates, private use,
// non-characters and the large unassigned stretches: shown escaped.
constexpr Range NOT_PRINTABLE[] = {
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680},
    {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
    {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// The main blocks of combining marks; one at the start of a name would join the quote.
constexpr Range COMBINING[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C},
    {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xE0100, 0xE01EF},
};

bool is_printable(char32_t c)
{
    return !in_ranges(c, NOT_PRINTABLE, std::size(NOT_PRINTABLE));
}

void push_code_escape(std::string& out, char32_t c)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned digit = (c >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            out += HEX[digit];
            started = true;
        }
    }
    out += '}';
}

} // namespace

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    size_t pos = 0;
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const char32_t c = step.code_point;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (!is_printable(c) || (pos == 0 && in_ranges(c, COMBINING, std::size(COMBINING))))
                push_code_escape(out, c);
            else if (step.valid)
                out.append(text.substr(pos, step.length));
            else
                text::utf8_push(out, c);
        }
        pos += step.length;
    }
    out += '"';
    return out;
}

Result<void> model_name_validate(std::string_view name)
{
    if (!has_space_or_control(name))
        return {};
    return std::unexpected(
        Error::invalid("a model name never has spaces or control characters in it: " + debug_quoted(name)));
}

bool legacy_model_name_valid(std::string_view name)
{
    if (name.empty() || name.size() > LEGACY_NAME_MAX_BYTES)
        return false;
    if (name.find("://") != std::string_view::npos)
        return false;
    if (name.find_first_of("\"#,=[\\]") != std::string_view::npos)
        return false;
    return model_name_validate(name).has_value();
}

} // namespace quarnel::state
