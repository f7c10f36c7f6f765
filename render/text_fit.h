// render/text_fit.h: styled text cut to a number of terminal cells, with or without a closing "…".
// Widths are console/width.h's; pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::render {

// The longest prefix of the text that fits `width` cells (never inside a character).
std::string_view text_fit_width(std::string_view text, uint64_t width);

// Appends the text when it fits `width` cells; otherwise the prefix that fits one cell less and
// "…". Returns the cells appended.
uint64_t push_text_ellipsized(std::string& out, std::string_view text, uint64_t width);

// The first byte to show of a one-line text field `width` cells wide so that the caret (a byte
// offset on a character boundary) stays in view: 0 while the text before the caret fits,
// else the nearest character start that leaves it `width` cells or fewer.
size_t text_caret_scroll_start(std::string_view text, size_t caret, uint64_t width);

} // namespace quarnel::render
