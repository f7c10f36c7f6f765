// text/utf8.h: UTF-8 decoding, encoding, validity and lossy repair; pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::text {

// The one-character ellipsis that marks cut text.
inline constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One step of decoding: the character at a position and the bytes it takes. An invalid
// sequence gives U+FFFD over its maximal invalid part (at least one byte: the unit that
// becomes one U+FFFD), so decoding always moves on.
struct Utf8Step {
    char32_t code_point;
    size_t length;
    bool valid;
};

// Decodes at `pos`, which must be below the text's size. Well-formed means no overlong
// forms, surrogates or values past U+10FFFF. Inline: it sits in the inner loop of every
// text scan, and callers that want only the length lose the code point's arithmetic.
inline Utf8Step utf8_decode_at(std::string_view text, size_t pos);

// Length of the longest well-formed prefix.
size_t utf8_valid_prefix(std::string_view bytes);
inline bool utf8_is_valid(std::string_view bytes) { return utf8_valid_prefix(bytes) == bytes.size(); }

// Appends the bytes with each maximal invalid part replaced by U+FFFD.
void utf8_append_lossy(std::string& out, std::string_view bytes);
// The bytes as valid UTF-8: utf8_append_lossy into a new string.
std::string utf8_lossy(std::string_view bytes);

// Whether `pos` starts a character (or is the end): the byte there is no continuation byte.
bool utf8_is_char_boundary(std::string_view text, size_t pos);
// The last character boundary at or before `pos` (the text's end when `pos` is past it): where a
// cut of at most `pos` bytes ends without splitting a character.
size_t utf8_floor_boundary(std::string_view text, size_t pos);
// At most `limit` bytes: the text itself when it fits, else its longest prefix of at most
// `limit` - 3 bytes that ends on a character boundary followed by "..." (three full stops).
std::string truncate_with_ellipsis(std::string_view text, size_t limit);

// The number of characters as the decoder steps through the text (a malformed byte counts as
// one).
size_t utf8_char_count(std::string_view text);

// Writes a Unicode scalar value as UTF-8 into `out` (room for 4 bytes); answers the length.
size_t utf8_encode(char* out, char32_t code_point);
// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
void utf8_push(std::string& out, char32_t code_point);

inline Utf8Step utf8_decode_at(std::string_view text, size_t pos)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80)
        return {b0, 1, true};
    // The allowed range of the second byte narrows for some leads (no overlongs, no
    // surrogates, nothing past U+10FFFF); later bytes are 80-BF.
    size_t length;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0;
        else if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        else if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return {REPLACEMENT_CHARACTER, 1, false};
    }
    for (size_t k = 1; k < length; ++k) {
        // The maximal invalid part ends before the first byte that cannot continue.
        if (pos + k >= text.size())
            return {REPLACEMENT_CHARACTER, k, false};
        const unsigned char b = byte(pos + k);
        if (b < low || b > high)
            return {REPLACEMENT_CHARACTER, k, false};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    return {value, length, true};
}

} // namespace quarnel::text
