// ai/amounts.h: decimal amounts and date-times of provider answers read into integers; pure
// functions, any thread, no allocation.
#pragma once

#include "text/white_space.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::ai {


// The text's value times 10^scale, cut toward zero: "12.345" at scale 6 is 12345000. Reads an
// optional sign, digits with an optional point and an optional exponent, with Unicode white
// space around them. None for anything else or a value outside the signed 64-bit range.
std::optional<int64_t> money_parse_decimal(std::string_view text, int32_t scale);

// Seconds since 1970-01-01T00:00:00 of "YYYY-MM-DDTHH:MM:SS...". What follows the seconds'
// digits (a fraction, "Z", an offset) is not read: the time counts as UTC. Days past the end of
// a month roll over into the next. None for malformed texts and dates before 1970.
std::optional<int64_t> datetime_parse_rfc3339(std::string_view text);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; negative before it.
// Checks nothing.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);

struct DigitPrefix {
    size_t length = 0;           // leading ASCII digits
    bool followed_by_other = false; // a non-digit byte comes after them

    bool operator==(const DigitPrefix&) const = default;
};
DigitPrefix digit_prefix_length(std::string_view text);

} // namespace quarnel::ai
