// render/math_unicode.h: TeX formulas rewritten as one line of Unicode text (symbols, super- and
// subscripts, fractions, roots, bold groups); pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "render/style_roles.h"

namespace quarnel::render {

// Appends the Unicode rendering of a TeX fragment (the text between the dollar signs). What it
// does not know is shown readably, never dropped: an unknown command shows its name. Only bold
// is styled (bold, the group, the reset); the formula otherwise keeps the style around it.
void math_render(std::string_view text, const StyleRoles& roles, std::string& out);

// One argument from the front of a text, after leading white space: a braced group's content
// (to the matching brace, or to the end when there is none), a command with its letters, a
// backslash with the one character after it, or one character.
struct MathGroup {
    std::string_view group;
    std::string_view rest;
};
MathGroup math_take_group(std::string_view text);

// An operand of a fraction or root: in parentheses when it holds a space, '+', '-' or '/'.
void math_render_operand(std::string_view text, const StyleRoles& roles, std::string& out);

// The character at the same position of `mapped` as `c` holds in `plain`, or nothing.
std::optional<char32_t> math_map_char(char32_t c, std::u32string_view plain, std::u32string_view mapped);

} // namespace quarnel::render
