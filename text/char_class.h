// render/char_class.h: ASCII letter and digit tests shared by the highlighters and the math
// rewriter (locale-free, unlike <cctype>). Any thread.
#pragma once

namespace quarnel::render {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace quarnel::render
