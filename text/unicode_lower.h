// text/unicode_lower.h: full Unicode lowercasing of UTF-8 text; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::text {

// Code points start..end (every `stride`-th one) lowercase to the code point plus `delta`.
struct LowerRun {
    uint32_t start;
    uint32_t end;
    int32_t delta;
    uint32_t stride;
};
extern const LowerRun LOWER_RUNS[];
extern const size_t LOWER_RUN_COUNT;

// The lowercase form of a code point when it is a single code point.
uint32_t unicode_lower_char(uint32_t cp);

// Full Unicode lowercasing of valid UTF-8 (U+0130 becomes "i" and a combining dot above).
// Each maximal ill-formed part of the input becomes U+FFFD.
std::string unicode_lowercase(std::string_view text);

} // namespace quarnel::text
