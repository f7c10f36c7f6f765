// text/dates.h: calendar dates and ISO 8601 timestamps, as outside services write them, read into
// whole seconds since the Unix epoch (UTC), and the compact UTC stamp of file names; pure, any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::text {

// "YYYY-MM-DD" (a full timestamp reads as its date): the seconds to 00:00:00 UTC of that day.
// The year is trimmed and may carry a sign; the month is not trimmed; the day is exactly its first
// two bytes and is not checked against its month's length (2023-02-31 is 3 March). None when the
// text does not fit, the date lies before the epoch, or the seconds would not fit 64 bits.
std::optional<uint64_t> date_parse_ymd(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" with any trailing "Z"s, fractions and offsets after the two second digits
// ignored (10:20:30.5+02:00 reads as 10:20:30 UTC). Time fields are not range-checked (25:61:99
// adds 25 h 61 min 99 s); a sum that does not fit 64 bits is none.
std::optional<uint64_t> timestamp_parse_iso(std::string_view text);

// Civil dates of the proleptic Gregorian calendar, day 0 being 1970-01-01.
struct CivilDate {
    int64_t year = 1970;
    uint32_t month = 1; // 1-12
    uint32_t day = 1;   // 1-31
    bool operator==(const CivilDate&) const = default;
};
// Division rounding toward negative infinity.
int64_t floor_div(int64_t a, int64_t b);
// The date of a day count, by eras of 400 years (146097 days).
CivilDate civil_from_days(int64_t days);
// The date of a Unix time (UTC).
CivilDate civil_from_time(int64_t seconds);

// "YYYYMMDD-HHMMSS" of a Unix time in UTC (the year zero-padded to four digits), as run and
// journal file names carry it.
std::string utc_stamp_compact(int64_t seconds);

} // namespace quarnel::text
