// json/utf8.h: UTF-8 checks and lossy repair for JSON text; pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::json {

// Writes a code point as UTF-8 into `out` (room for 4 bytes); answers the length.
size_t utf8_encode(char* out, char32_t code_point);
// Appends a code point as UTF-8 (1 to 4 bytes).
void utf8_append(std::string& out, char32_t code_point);

// The sequence starting at `offset`: its length and whether it is well-formed.
// An ill-formed one has the length of its maximal subpart (at least 1), the unit
// that becomes one U+FFFD.
struct Utf8Step {
    size_t length;
    bool valid;
};
Utf8Step utf8_step(std::string_view bytes, size_t offset);

// Length of the longest well-formed prefix.
size_t utf8_valid_prefix(std::string_view bytes);
inline bool utf8_is_valid(std::string_view bytes) { return utf8_valid_prefix(bytes) == bytes.size(); }

// Appends the bytes with each maximal invalid subpart replaced by U+FFFD.
void utf8_append_lossy(std::string& out, std::string_view bytes);

// ASCII white space: space, tab, LF, FF and CR (not VT, as in the WHATWG and most
// protocol definitions).
constexpr bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// The text without ASCII white space at either end.
std::string_view trim_ascii_white_space(std::string_view text);
// The text without Unicode white space (the White_Space property: tab to carriage return,
// space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000)
// at either end; bytes that are not valid UTF-8 stop the trim.
std::string_view trim_unicode_white_space(std::string_view text);

} // namespace quarnel::json
