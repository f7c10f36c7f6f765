// text/number_format.h: numbers, costs, counts and durations written in the one style every row of
// the terminal UI and every report shares. They append to a buffer, keep no state and cannot fail.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::text {

// The decimal digits, no sign, separator or padding ("0" for zero).
void push_decimal(uint64_t value, std::string& out);

// A fixed field for padded labels such as a "#" column; the caller fills it first.
using DigitField = std::array<char, 32>;
// Writes the digits from `position` on; digits past the field's end are dropped (the last ones,
// never the first). Returns the new position, at most 32.
size_t inline_text_push_decimal(DigitField& field, size_t position, uint64_t value);

// Picodollars as "$1.23", "$123" (no cents from a hundred dollars on) or "<$0.01"; half a cent
// rounds up.
void push_cost_dollars(uint64_t picodollars, std::string& out);

// 999, 1.0k, 99.9k, 100k, 1.0M, 5000M: one decimal below 100, truncated, never rounded.
void push_count_compact(uint64_t count, std::string& out);

// 99ms, 0.1s, 9.9s, 10s, 3600s.
void push_duration_short(uint64_t seconds, uint32_t nanoseconds, std::string& out);

// <1s, 42s, 1m 05s, 2h 07m.
void push_duration_hms(uint64_t seconds, std::string& out);

// "line"/"lines", or the Russian form that agrees with the count.
std::string_view lines_word(bool russian, uint64_t count);

} // namespace quarnel::text
