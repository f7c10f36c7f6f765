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

} // namespace quarnel::json
