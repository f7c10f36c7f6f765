// keys/input_word.h: where the word that ends at the input's cursor begins. The walk goes back
// from the cursor, so a key in a long prompt costs the word's length, not the text's. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::keys {

// No: every white space ends a word; Yes: a white space right after a backslash is part of the
// word (an escaped space in a path).
enum class BackslashEscapes : uint8_t { No, Yes };

// The byte offset after the last word-ending white space before `cursor` (0 when none); the
// cursor is clamped to the text and taken at a character boundary.
size_t input_word_start(std::string_view text, size_t cursor, BackslashEscapes escapes);

} // namespace quarnel::keys
