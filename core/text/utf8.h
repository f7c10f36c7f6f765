// core/text/utf8.h: UTF-8 decoding, validity and Unicode white space; pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::core {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One step of decoding: the character at a position and the bytes it takes. An invalid
// sequence gives U+FFFD over its maximal invalid part (at least one byte), so decoding
// always moves on.
struct Utf8Step {
    char32_t code_point;
    size_t length;
    bool valid;
};

// Decodes at `pos`, which must be below the text's size.
Utf8Step utf8_decode_at(std::string_view text, size_t pos);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool utf8_is_valid(std::string_view text);

// Whether `pos` starts a character (or is the end): the byte there is no continuation byte.
bool utf8_is_char_boundary(std::string_view text, size_t pos);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
void utf8_push(std::string& out, char32_t code_point);

// The Unicode White_Space property: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t code_point);

// The text without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

} // namespace quarnel::core
