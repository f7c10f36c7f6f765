/*
 * Steps through UTF-8 text one character at a time and builds the classifying, trimming, counting
 * and cutting of settings texts on that step. Every loop relies on utf8_next moving forward by at
 * least one byte, also on malformed input. The slices returned point into the caller's text and
 * live no longer than it does.
 */
#include "core/settings/check/chars.h"

namespace quarnel::core {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

// `pos` must be below the size, as the lead byte is read without a check.
char32_t utf8_next(std::string_view text, size_t& pos)
{
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    if (pos + length > text.size()) {
        ++pos;
        return REPLACEMENT;
    }
    for (size_t i = 1; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte)) {
            // Only the lead byte is given up, so the bytes after it are judged again one by one:
            // E2 82 41 gives U+FFFD twice, then 'A'.
            ++pos;
            return REPLACEMENT;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += length;
    return value;
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_space_or_control(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        char32_t c = utf8_next(text, pos);
        // U+FFFD is in neither class, so malformed bytes alone do not make this true.
        if (is_unicode_white_space(c) || is_control_char(c))
            return true;
    }
    return false;
}

std::string_view trim_unicode(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_unicode_white_space(utf8_next(text, next)))
            break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last character (at most three continuation bytes).
        size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        size_t probe = start;
        char32_t c = utf8_next(text, probe);
        // The character must end exactly at `end`. For a blank followed by a stray 80, the step
        // back lands on the blank, which decodes to one byte and falls short, so both bytes stay.
        if (probe != end || !is_unicode_white_space(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

size_t utf8_char_count(std::string_view text)
{
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        utf8_next(text, pos);
    return count;
}

std::string_view utf8_prefix(std::string_view text, size_t count)
{
    size_t pos = 0;
    // Stops between characters, so a well-formed sequence is never split.
    for (size_t taken = 0; taken < count && pos < text.size(); ++taken)
        utf8_next(text, pos);
    return text.substr(0, pos);
}

} // namespace quarnel::core
