// render/inline_spans.h: the inline markup of one line of model text (bold, italic, strike-through,
// code, TeX math between dollars, links and images) rendered into a styled line; pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "render/style_roles.h"

namespace quarnel::render {

// Appends the rendering of one line's inline markup. One left-to-right scan; whatever forms no
// span is written as text through the terminal-safe functions. `restore` is the style to
// return to after each span (empty at the top level); `depth` counts nested spans (0 at the
// top), and content below the third level is written as plain text.
void markdown_render_inline(std::string_view text, const StyleRoles& roles, std::string& out,
                            std::string_view restore = {}, uint8_t depth = 0);

// True when some character of the text is one of the four.
bool contains_any_char(std::string_view text, const char (&set)[4]);

// True when some '_' is directly followed by '{' or an ASCII digit.
bool has_subscript_group(std::string_view text);

} // namespace quarnel::render
