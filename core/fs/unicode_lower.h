// core/fs/unicode_lower.h: full Unicode lowercasing of UTF-8 text, and lossy UTF-8 repair;
// pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::core {

// Code points start..end (every `stride`-th one) lowercase to the code point plus `delta`.
struct LowerRun {
    uint32_t start;
    uint32_t end;
    int32_t delta;
    uint32_t stride;
};
extern const LowerRun LOWER_RUNS[];
extern const size_t LOWER_RUN_COUNT;

// True when the bytes are well-formed UTF-8.
bool utf8_is_valid(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The lowercase form of a code point when it is a single code point.
uint32_t unicode_lower_char(uint32_t cp);

// Full Unicode lowercasing of valid UTF-8 (U+0130 becomes "i" and a combining dot above).
// Ill-formed input is repaired first, as by utf8_lossy.
std::string unicode_lowercase(std::string_view text);

} // namespace quarnel::core
