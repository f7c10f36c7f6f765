// tools/index/symbols/line_parse.h: the small readers the symbol scanner's line rules share:
// blanks, identifiers, generic parameter lists, paths and the code part of a line. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/char_class.h"

namespace quarnel::tools::symscan {

constexpr bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
constexpr bool is_ident_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

size_t skip_blanks(std::string_view s, size_t pos);
std::string_view trim_blanks(std::string_view s);
// The identifier at `pos` (possibly empty).
std::string_view ident_at(std::string_view s, size_t pos);
// The identifier at `pos` when it is a name (not empty, not beginning with a digit).
std::optional<std::string_view> name_at(std::string_view s, size_t pos);
// Whether the identifier at `pos` is exactly `word`.
bool word_at(std::string_view s, size_t pos, std::string_view word);
// Skips a generic parameter list at `pos` and the blanks after it; unchanged when unmatched or
// when none starts there.
size_t skip_generics(std::string_view s, size_t pos);
// The last identifier of a path (`a::b`, `a.b`, `a:b`, generic lists between) starting at `pos`.
std::optional<std::string_view> last_path_segment(std::string_view s, size_t pos);
// The text before the first `//` or `/*` outside a double-quoted string or character literal.
std::string_view code_part(std::string_view s);
// Position of the first '=' at bracket depth 0 that is not part of "==" or "=>", counting
// ( < [ { against their closers; npos when none.
size_t assignment_at(std::string_view s, size_t pos);
// Whether a function expression starts at `pos` (blanks first allowed).
bool function_expression_at(std::string_view s, size_t pos);

} // namespace quarnel::tools::symscan
