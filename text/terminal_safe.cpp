#include "text/terminal_safe.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text/hex.h"
#include "text/utf8.h"

namespace quarnel::text {

namespace {

// Non-ASCII characters that are unsafe: C1 controls, invisible and direction-changing
// formatting characters.
bool unsafe_wide(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x180E || cp == 0x200B || cp == 0x200E ||
           cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

bool unsafe_ascii(unsigned char b) { return b < 0x20 || b == 0x7F; }

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Whether eight bytes are all printable ASCII (0x20-0x7E): none below 0x20, none
// 0x7F, none with the high bit.
bool all_printable_ascii(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    constexpr uint64_t HIGHS = 0x8080808080808080ULL;
    // A byte below 0x20 borrows into its high bit when 0x20 is taken from it.
    uint64_t below_space = (word - ONES * 0x20) & ~word;
    // A byte equal to 0x7F becomes 0 after the xor, then borrows the same way.
    uint64_t is_del = word ^ (ONES * 0x7F);
    uint64_t del = (is_del - ONES) & ~is_del;
    return ((below_space | del | word) & HIGHS) == 0;
}

// The position of the first unsafe character (or invalid UTF-8 sequence) at or after
// `pos`, or npos.
size_t first_unsafe(std::string_view text, size_t pos) {
    const size_t n = text.size();
    while (pos < n) {
        if (n - pos >= 8 && all_printable_ascii(text.data() + pos)) {
            pos += 8;
            continue;
        }
        auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            if (unsafe_ascii(b)) return pos;
            ++pos;
            continue;
        }
        Utf8Step step = utf8_decode_at(text, pos);
        if (!step.valid || unsafe_wide(step.code_point)) return pos;
        pos += step.length;
    }
    return std::string_view::npos;
}

struct Range {
    char32_t first;
    char32_t last;
};

template <size_t N>
bool in_ranges(char32_t c, const Range (&ranges)[N])
{
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

// Format characters, separators other than the space, surrogates, private use,
// non-characters and the large unassigned stretches: escaped by the debug form.
constexpr Range NOT_PRINTABLE[] = {
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680},
    {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
    {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF}, {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

// The main blocks of combining marks; one at the start of a quoted name would join the quote.
constexpr Range COMBINING[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C},
    {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xE0100, 0xE01EF},
};

} // namespace

bool code_point_is_terminal_unsafe(char32_t code_point)
{
    return code_point < 0x80 ? unsafe_ascii(static_cast<unsigned char>(code_point)) : unsafe_wide(code_point);
}

bool text_is_terminal_safe(std::string_view text) { return first_unsafe(text, 0) == std::string_view::npos; }

void push_sanitized_char(char32_t cp, std::string& out) {
    if (cp == '\t') {
        out.append(4, ' ');
    } else if (cp < 0x20) {
        out.push_back('^');
        out.push_back(static_cast<char>(cp + 0x40));
    } else if (cp == 0x7F) {
        out.append("^?");
    } else if (cp >= 0x80 && cp <= 0x9F) {
        utf8_push(out, REPLACEMENT_CHARACTER);
    } else if (cp != 0x2065 && unsafe_wide(cp)) {
        char escaped[16];
        int written = std::snprintf(escaped, sizeof escaped, "<U+%04X>", static_cast<unsigned>(cp));
        out.append(escaped, static_cast<size_t>(written));
    } else {
        utf8_push(out, cp);
    }
}

void push_sanitized_text(std::string_view text, std::string& out) {
    size_t pos = 0;
    while (true) {
        size_t bad = first_unsafe(text, pos);
        // Safe stretches are copied whole: the same bytes as character by character.
        out.append(text.substr(pos, bad == std::string_view::npos ? std::string_view::npos : bad - pos));
        if (bad == std::string_view::npos) return;
        Utf8Step step = utf8_decode_at(text, bad);
        // An invalid sequence decodes as U+FFFD, which is written as itself.
        push_sanitized_char(step.code_point, out);
        pos = bad + step.length;
    }
}

MaybeOwnedText display_safe_text(std::string_view text) {
    size_t bad = first_unsafe(text, 0);
    if (bad == std::string_view::npos) return MaybeOwnedText(text);
    std::string out;
    out.reserve(text.size() + 8);
    // The prefix before the first unsafe character is known to be safe.
    out.append(text.substr(0, bad));
    push_sanitized_text(text.substr(bad), out);
    return MaybeOwnedText(std::move(out));
}

void push_sanitized_lines(std::string_view text, std::string& out)
{
    size_t start = 0;
    while (true) {
        const size_t feed = text.find('\n', start);
        push_sanitized_text(text.substr(start, feed == std::string_view::npos ? text.npos : feed - start), out);
        if (feed == std::string_view::npos)
            return;
        out += '\n';
        start = feed + 1;
    }
}

size_t push_flat_safe_text(std::string_view text, std::string& out, size_t max_chars)
{
    size_t chars = 0;
    size_t pos = 0;
    while (pos < text.size() && chars < max_chars) {
        const Utf8Step step = utf8_decode_at(text, pos);
        if (!step.valid)
            utf8_push(out, REPLACEMENT_CHARACTER);
        else if (is_control(step.code_point))
            out.push_back(' ');
        else if (code_point_is_terminal_unsafe(step.code_point))
            utf8_push(out, REPLACEMENT_CHARACTER);
        else
            out.append(text.substr(pos, step.length));
        pos += step.length;
        ++chars;
    }
    return chars;
}

std::string text_without_unsafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_decode_at(text, pos);
        if (!step.valid)
            utf8_push(out, REPLACEMENT_CHARACTER);
        else if (!code_point_is_terminal_unsafe(step.code_point))
            out.append(text.substr(pos, step.length));
        pos += step.length;
    }
    return out;
}

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        const Utf8Step step = utf8_decode_at(text, pos);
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
            if (code_point_is_terminal_unsafe(c) || in_ranges(c, NOT_PRINTABLE) || (pos == 0 && in_ranges(c, COMBINING)))
                out.append("\\u{").append(hex_number(c)).append("}");
            else if (step.valid)
                out.append(text.substr(pos, step.length));
            else
                utf8_push(out, c);
        }
        pos += step.length;
    }
    out += '"';
    return out;
}

} // namespace quarnel::text
