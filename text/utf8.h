// text/utf8.h: UTF-8 decoding, validity and Unicode white space; pure, any thread.
#pragma once

#include "json/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One step of decoding: the character at a position and the bytes it takes. An invalid
// sequence gives U+FFFD over its maximal invalid part (at least one byte), so decoding
// always moves on.
struct Utf8Step {
    char32_t code_point;
    size_t length;
    bool valid;
};

// Decodes at `pos`, which must be below the text's size. Inline: it sits in the inner
// loop of every text scan.
inline Utf8Step utf8_decode_at(std::string_view text, size_t pos);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
using json::utf8_is_valid;

// Whether `pos` starts a character (or is the end): the byte there is no continuation byte.
bool utf8_is_char_boundary(std::string_view text, size_t pos);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
void utf8_push(std::string& out, char32_t code_point);

// The Unicode White_Space property: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t code_point);

// The text without Unicode white space at either end.
using json::trim_unicode_white_space;

inline Utf8Step utf8_decode_at(std::string_view text, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    size_t length;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {REPLACEMENT_CHARACTER, 1, false};
    }
    for (size_t k = 1; k < length; ++k) {
        // The maximal invalid part ends before the first byte that cannot continue.
        if (pos + k >= text.size()) return {REPLACEMENT_CHARACTER, k, false};
        unsigned char b = byte(pos + k);
        unsigned char low = k == 1 ? lo : 0x80;
        unsigned char high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) return {REPLACEMENT_CHARACTER, k, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, length, true};
}

} // namespace quarnel::text
