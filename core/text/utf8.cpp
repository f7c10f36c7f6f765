/*
 * Checks, appends and trims UTF-8 text on top of utf8_decode_at, which supplies the length and
 * validity of each character. The loops trust that length to be at least one, or they would not
 * end. Trimming returns a view into the caller's text, so that text must outlive it.
 */
#include "core/text/utf8.h"

namespace quarnel::core {

bool utf8_is_valid(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // ASCII bytes are valid alone and skip the decoder.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        Utf8Step step = utf8_decode_at(text, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

bool utf8_is_char_boundary(std::string_view text, size_t pos) {
    // The end counts as a boundary, a position past it does not.
    if (pos >= text.size()) return pos == text.size();
    return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

void utf8_push(std::string& out, char32_t cp) {
    // Replaced first, so the branches below see only encodable values and the last one stays
    // within four bytes.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives C3 A9: the top bits 3 go into the lead, the low six bits 0x29 into the
        // second byte.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        Utf8Step step = utf8_decode_at(text, begin);
        // An invalid sequence stops the trimming and is kept.
        if (!step.valid || !is_unicode_white_space(step.code_point)) break;
        begin += step.length;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        size_t start = end - 1;
        while (start > begin && !utf8_is_char_boundary(text, start)) --start;
        Utf8Step step = utf8_decode_at(text, start);
        // The decoded character must reach exactly to `end`; a blank followed by a stray
        // continuation byte does not, so both stay.
        if (!step.valid || start + step.length != end || !is_unicode_white_space(step.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace quarnel::core
