// agent/planning/suggestion_stars.h: the star rank a model writes before a follow-up prompt or an
// idea ("*** run the tests", "★★☆ — idea"): every reader of such prompts goes through it, and
// every writer of the rank back before its prompt. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr uint8_t SUGGESTION_RANK_MAX = 3;

struct SuggestionStars {
    uint8_t rank = 0;      // 0 (none) to 3
    std::string_view text; // after the marker; the input unchanged (untrimmed) when none is read
};

// Reads the leading star run: asterisks followed by a space or tab, or black stars / star emoji
// (U+FE0F and trailing white stars skipped), then an optional separator ("-", ":", "·", "–", "—")
// when a space follows it. Nothing recognised when no text follows the marker.
SuggestionStars parse_suggestion_stars(std::string_view text);

// The prompt with its rank written back before it in black stars, as parse_suggestion_stars reads
// it: "★★ text" (three stars at most); the text alone for rank 0.
std::string suggestion_stars_write(std::string_view text, uint8_t rank);

} // namespace quarnel::agent
