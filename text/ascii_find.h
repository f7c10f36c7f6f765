// text/ascii_find.h: searching a text for a word, with ASCII case ignored (without a lower-cased
// copy) or byte for byte, and counting a byte; pure, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::text {

// Offset of the first place at or after `from` where `word` stands, ASCII case ignored, or npos:
// what `ascii_lower(text).find(word, from)` gives for a word written in lower case. 16 or 32 bytes
// a step where the processor allows.
size_t ascii_find_nocase(std::string_view text, std::string_view lower_word, size_t from = 0);

// Offset of the first place at or after `from` where `word` stands byte for byte, or npos: what
// `text.find(word, from)` gives, found by the word's first and last bytes 16 or 32 places a step
// where the processor allows (the library's find steps from one first byte to the next).
size_t bytes_find(std::string_view text, std::string_view word, size_t from = 0);

// How many times `byte` stands in the text, 16 or 32 bytes a step where the processor allows.
size_t byte_count(std::string_view text, char byte);

inline bool ascii_contains_nocase(std::string_view text, std::string_view lower_word)
{
    return ascii_find_nocase(text, lower_word) != std::string_view::npos;
}

} // namespace quarnel::text
