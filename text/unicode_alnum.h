// text/unicode_alnum.h: whether a character is a letter or a digit in Unicode's sense (the
// Alphabetic property or a numeric general category), from a generated table; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::text {

// Code points start..end, both included, are alphabetic or numeric; ascending, disjoint.
struct AlnumRun {
    uint32_t start;
    uint32_t end;
};
extern const AlnumRun ALNUM_RUNS[];
extern const size_t ALNUM_RUN_COUNT;

bool unicode_is_alphanumeric(char32_t code_point);

// True when the text holds at least one such character; invalid UTF-8 counts as none.
bool text_has_alphanumeric(std::string_view text);

} // namespace quarnel::text
