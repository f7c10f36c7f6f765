// agent/planning/schedule_cron.h: five-field cron texts (minute, hour, day of month, month,
// weekday) compiled into bit sets, and their next firing in the process's zone; pure functions,
// any thread.
#pragma once

#include "platform/error.h"
#include "state/zone/zone.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::agent {

// The instants a schedule can mean: the years 1 to 9999 either side of 1970 are ample, and every sum
// and difference of two such instants (plus a day's or a zone's seconds) stays far inside 64 bits,
// so the schedule arithmetic needs no check of its own once its inputs are in range. A journal is
// outside input: its instants are checked against this when read.
inline constexpr int64_t SCHEDULE_INSTANT_LIMIT = 253402300799; // 9999-12-31 23:59:59 UTC
constexpr bool schedule_instant_in_range(int64_t instant)
{
    return instant >= -SCHEDULE_INSTANT_LIMIT && instant <= SCHEDULE_INSTANT_LIMIT;
}

// The values each field allows, one bit per value.
struct CronSpec {
    uint64_t minutes = 0;  // bits 0-59
    uint32_t hours = 0;    // bits 0-23
    uint32_t days = 0;     // bits 1-31
    uint16_t months = 0;   // bits 1-12
    uint8_t weekdays = 0;  // bits 0-6, Sunday 0 (7 is read as Sunday too)
    // The day or weekday field begins with "*": a day then needs both fields to match; with both
    // restricted either one suffices.
    bool day_any = false;
    bool weekday_any = false;
    bool operator==(const CronSpec&) const = default;
};

// Each field a comma list of `*`, a value or a range `a-b`, each with an optional step `/n`;
// months also by names (jan-dec), weekdays by names (sun-sat) and 0-7. Names ignore case. The
// error names the first failing field (weekday first), or says that five fields are needed.
Result<CronSpec> cron_parse(std::string_view text);
// The same, without the error's text.
std::optional<CronSpec> schedule_cron_compile(std::string_view text);

// "cron takes five fields: minute hour day month weekday", in the UI language.
std::string cron_five_fields_error();

// The first instant strictly after `after` at which the cron expression fires in `zone`, searched over
// about nine years of local days; none when nothing matches in that window, or when `after` is not
// an instant a schedule can mean.
std::optional<int64_t> cron_next_after(const CronSpec& spec, int64_t after, const state::Zone& zone);

} // namespace quarnel::agent
