// core/settings/check/chars.h: UTF-8 steps and the character classes that settings texts are judged by; pure, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::core {

// Decodes the scalar value at `pos` and moves `pos` past it. A malformed or
// truncated sequence gives U+FFFD and moves one byte, so a loop always ends.
char32_t utf8_next(std::string_view text, size_t& pos);

// The Unicode White_Space property: TAB to CR, the blank, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t c);
// U+0000 to U+001F and U+007F to U+009F.
bool is_control_char(char32_t c);
// True when any character of the text is white space or a control character.
bool has_space_or_control(std::string_view text);

// The text without Unicode white space at either end (a slice of the input).
std::string_view trim_unicode(std::string_view text);

// Number of scalar values (malformed bytes count one each).
size_t utf8_char_count(std::string_view text);
// The first `count` scalar values, or the whole text when it is shorter.
std::string_view utf8_prefix(std::string_view text, size_t count);

} // namespace quarnel::core
