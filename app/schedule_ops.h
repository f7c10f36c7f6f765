// app/schedule_ops.h: the person's operations on the session's schedules, as `/loop`,
// `/schedule` and `/remind` route them: make an entry, stop loops, pause, resume, run or delete
// one. Each runs with the list's lock held by the caller and gives the answer line; the caller
// calls the change hook after the lock is released. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/fronts/schedule_tools.h"

namespace quarnel::app {

enum class ScheduleEntryKind : uint8_t { Loop, Schedule, Reminder };

struct ScheduleAnswer {
    std::string text;
    bool changed = false; // the list changed: the change hook is due
};

// The help line of the three commands, in the UI language.
std::string schedule_usage_line();

// `/loop TEXT`, `/schedule WHEN PROMPT`, `/remind WHEN TEXT`: reads the when-expression, checks
// and adds the entry, and answers with its summary line. `now` in seconds since 1970.
ScheduleAnswer schedule_create(tools::ScheduleService& service, std::string_view text, ScheduleEntryKind kind,
                               int64_t now);

// `/loop stop [ID]`: pauses every armed loop (interval, cron or self-paced), or the one named.
ScheduleAnswer loop_stop(tools::ScheduleService& service, std::string_view id);

// `/schedule rm|run|pause|resume|delete ID`.
ScheduleAnswer schedule_manage(tools::ScheduleService& service, std::string_view word, std::string_view id);

} // namespace quarnel::app
