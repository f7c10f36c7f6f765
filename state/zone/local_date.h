// state/zone/local_date.h: short calendar dates and the local offset from UTC, for showing times
// to the person; pure functions, any thread.
#pragma once

#include "state/env_source.h"

#include <cstdint>
#include <string>

namespace quarnel::state {

// Appends `value` in decimal with at least two digits.
void push_two_digits(std::string& out, uint32_t value);

// Appends "DD.MM" of `time` (UTC), and ".YY" when its year differs from the year of `reference`.
void format_date_short(std::string& out, uint64_t time, uint64_t reference);

// How long ago, in whole units rounded down: "just now" under a minute, "N min ago" under an
// hour, "N h ago" under a day, else "N d ago".
std::string age_text(uint64_t seconds);

// The UTC offset in seconds at `time`, resolved afresh from TZ, TZDIR and the zone files in the
// same order as the process's zone; 0 when nothing resolves.
int64_t time_zone_resolve(int64_t time);
int64_t time_zone_resolve(int64_t time, const EnvSource& env);

} // namespace quarnel::state
