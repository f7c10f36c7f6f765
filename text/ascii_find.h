// text/ascii_find.h: searching a text for a word with ASCII case ignored, without a lower-cased
// copy; pure, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarnel::text {

// Offset of the first place at or after `from` where `word` stands, ASCII case ignored, or npos:
// what `ascii_lower(text).find(word, from)` gives for a word written in lower case. 16 or 32 bytes
// a step where the processor allows.
size_t ascii_find_nocase(std::string_view text, std::string_view lower_word, size_t from = 0);

inline bool ascii_contains_nocase(std::string_view text, std::string_view lower_word)
{
    return ascii_find_nocase(text, lower_word) != std::string_view::npos;
}

} // namespace quarnel::text
