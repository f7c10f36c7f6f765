// agent/planning/schedule_when.h: when-expressions ("18:00", "in 45m", "every 10m", "every weekday
// 9:00", "mon,thu 9:30", "cron */15 9-18 * * 1-5") read into a time rule, and the display texts of
// schedule times and durations. Local times are those of the given zone; instants are Unix
// seconds. Pure functions, any thread (the UI language is per thread).
#pragma once

#include "agent/planning/schedule_cron.h"
#include "platform/error.h"
#include "state/zone/zone.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::agent {

inline constexpr int64_t SCHEDULE_DAY = 86400;

// The time rule of a schedule, stored in this order (0 to 3).
struct ScheduleAt {
    int64_t at = 0;
    bool operator==(const ScheduleAt&) const = default;
};
struct ScheduleEvery {
    int64_t every = 60; // seconds; 0 counts as 1 when slots are stepped
    int64_t anchor = 0; // the time the intervals count from
    bool operator==(const ScheduleEvery&) const = default;
};
struct ScheduleCron {
    std::string text; // the five fields joined by single spaces: what is stored and shown
    CronSpec compiled;
    bool operator==(const ScheduleCron&) const = default;
};
// A self-paced loop: the model's answer names its next wake.
struct SchedulePaced {
    bool operator==(const SchedulePaced&) const = default;
};
using When = std::variant<ScheduleAt, ScheduleEvery, ScheduleCron, SchedulePaced>;

// One expression read from the start of a text: as written, its rule, and what follows it (a view
// into the caller's text, trimmed).
struct ParsedWhen {
    std::string said;
    When when;
    std::string_view rest;
};

// The examples that close the "say when" and "is not a time" errors.
inline constexpr std::string_view WHEN_FORMS =
    "`18:00`, `18:00 tomorrow`, `in 45m`, `every 10m`, `every weekday 9:00`, `mon,thu 9:30`, `cron */15 9-18 * * 1-5`";

// Reads a when-expression from the start of `text`. In loop mode a leading duration is an
// interval and five leading cron fields are a cron line. The error is one line in the UI language.
Result<ParsedWhen> schedule_parse_when(std::string_view text, int64_t now, const state::Zone& zone, bool loop_mode);

// A cron rule from the five fields of `text`, with its text normalised.
Result<ScheduleCron> schedule_cron_rule(std::string_view text);

// The next slot of a rule strictly after `after`: Every steps from its anchor (the anchor itself
// while `after` is before it), Cron by its fields, At its time when it is later; none for Paced,
// a passed At or an overflow.
std::optional<int64_t> schedule_slot_after(const When& when, int64_t after, const state::Zone& zone);

// An instant for display: "HH:MM" today, "Mon HH:MM" within six days, else "DD.MM HH:MM".
std::string schedule_format_when(int64_t instant, const state::Zone& zone, int64_t now);
// A count of seconds as one or two units: "45s", "1m", "1h30m", "1d" (negative counts as 0).
std::string schedule_duration_text(int64_t seconds);
// ", next " + time + " (in " + duration + ")", always English: the model reads it.
std::string schedule_next_note(const state::Zone& zone, int64_t now, int64_t next);
// The first line of a text that holds anything, trimmed and cut to `limit` characters with "…"
// appended when cut; empty when there is none.
std::string first_line_clipped(std::string_view text, size_t limit);

} // namespace quarnel::agent
