/*
 * Encodes code points as UTF-8, finds where text stops being well-formed, repairs it, and trims
 * white space from its ends. The checks rest on utf8_step, which judges one sequence:
 * utf8_valid_prefix walks with it to the first ill-formed one, and utf8_append_lossy alternates
 * between copying such a prefix and replacing what follows it. The trims return views into the
 * caller's text, which must outlive them.
 */
#include "json/utf8.h"

#include "json/scan.h"

namespace quarnel::json {

// Each branch puts the top bits into the lead byte and six bits into each byte after it. U+20AC
// takes the three-byte branch: 0xE0 | 0x02, 0x80 | 0x02, 0x80 | 0x2C, so E2 82 AC. Surrogates are
// encoded like other values, as three bytes that utf8_step rejects.
size_t utf8_encode(char* out, char32_t cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void utf8_append(std::string& out, char32_t code_point)
{
    char encoded[4];
    out.append(encoded, utf8_encode(encoded, code_point));
}

// `offset` must lie inside `bytes`, as the lead is read unchecked. ED A0 80 gives length 1, since
// A0 is above the 9F allowed after ED; F0 9F 98 at the end of the text gives length 3, all of it a
// good beginning.
Utf8Step utf8_step(std::string_view bytes, size_t offset)
{
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = at(offset);
    if (lead < 0x80)
        return {1, true};
    // The allowed range of the second byte narrows for some leads (no overlongs,
    // no surrogates, nothing past U+10FFFF); later bytes are 80-BF.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {1, false};
    }
    for (size_t k = 1; k < length; ++k) {
        if (offset + k >= bytes.size())
            return {k, false};
        unsigned char c = at(offset + k);
        if (c < low || c > high)
            return {k, false};
        // Only the second byte has a narrowed range; from the third on the full one applies.
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

size_t utf8_valid_prefix(std::string_view bytes)
{
    size_t i = 0, n = bytes.size();
    while (i < n) {
        // `i` stands at the start of a sequence here, so skipping eight ASCII bytes cannot land
        // inside one.
        if (i + 8 <= n && (scan::load8(bytes.data() + i) & scan::HIGHS) == 0) {
            i += 8;
            continue;
        }
        Utf8Step step = utf8_step(bytes, i);
        if (!step.valid)
            return i;
        i += step.length;
    }
    return n;
}

void utf8_append_lossy(std::string& out, std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        size_t valid = utf8_valid_prefix(bytes.substr(i));
        out.append(bytes.data() + i, valid);
        i += valid;
        if (i == bytes.size())
            break;
        // The prefix ended here, so this step is ill-formed; its length is at least 1, which keeps
        // the loop moving.
        i += utf8_step(bytes, i).length;
        out.append("\xEF\xBF\xBD");
    }
}

std::string_view trim_ascii_white_space(std::string_view text)
{
    while (!text.empty() && is_ascii_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

// The white-space characters outside ASCII, as UTF-8.
constexpr std::string_view WIDE_SPACES[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Unicode's white space among ASCII also holds the vertical tab, unlike the ASCII trim's set.
bool is_unicode_ascii_space(unsigned char b) { return b == 0x0B || is_ascii_white_space(static_cast<char>(b)); }

size_t front_space_length(std::string_view t)
{
    const unsigned char b = static_cast<unsigned char>(t.front());
    if (b < 0x80)
        return is_unicode_ascii_space(b) ? 1 : 0;
    // Lets through the leads found in WIDE_SPACES; an entry with another lead would need adding
    // here too, or it would be trimmed at the back only.
    if (b != 0xC2 && (b < 0xE1 || b > 0xE3))
        return 0;
    for (const std::string_view s : WIDE_SPACES)
        if (t.starts_with(s))
            return s.size();
    return 0;
}

size_t back_space_length(std::string_view t)
{
    const unsigned char b = static_cast<unsigned char>(t.back());
    if (b < 0x80)
        return is_unicode_ascii_space(b) ? 1 : 0;
    // Each entry starts with a lead byte, so a match cannot begin inside a longer well-formed
    // character.
    for (const std::string_view s : WIDE_SPACES)
        if (t.ends_with(s))
            return s.size();
    return 0;
}

} // namespace

std::string_view trim_unicode_white_space(std::string_view text)
{
    while (!text.empty())
        if (const size_t n = front_space_length(text))
            text.remove_prefix(n);
        else
            break;
    while (!text.empty())
        if (const size_t n = back_space_length(text))
            text.remove_suffix(n);
        else
            break;
    return text;
}

} // namespace quarnel::json
