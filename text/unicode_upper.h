// text/unicode_upper.h: full Unicode uppercasing of one character (which can give up to three);
// pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarnel::text {

// Code points start..end (every `stride`-th one) uppercase to the code point plus `delta`.
struct UpperRun {
    uint32_t start;
    uint32_t end;
    int32_t delta;
    uint32_t stride;
};
// A code point whose uppercase form is two or three code points (unused places are 0).
struct UpperSpecial {
    uint32_t code_point;
    uint32_t upper[3];
};
extern const UpperRun UPPER_RUNS[];
extern const size_t UPPER_RUN_COUNT;
extern const UpperSpecial UPPER_SPECIALS[];
extern const size_t UPPER_SPECIAL_COUNT;

// Appends the full uppercase form of a code point ("ß" gives "SS").
void unicode_upper_append(std::string& out, char32_t code_point);

} // namespace quarnel::text
