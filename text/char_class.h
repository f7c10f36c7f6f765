// text/char_class.h: ASCII letter and digit tests for parsers and highlighters (locale-free,
// unlike <cctype>). Pure; any thread.
#pragma once

namespace quarnel::text {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

} // namespace quarnel::text
