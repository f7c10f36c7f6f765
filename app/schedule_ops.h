// app/schedule_ops.h: the person's commands on the session's schedules as `/loop`, `/schedule`
// and `/remind` route them: make a schedule (and run the scheduler's tick at once, so that a
// loop's first run goes now), stop loops, pause, resume, run or delete one. Each locks the set
// itself and gives its answer line. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui_action.h"
#include "app/fwd.h"

namespace quarnel::app {

enum class ScheduleEntryKind : uint8_t { Loop, Schedule, Reminder };

struct ScheduleAnswer {
    std::string text;            // the answer line; empty when the action showed its own
    std::optional<TurnJob> turn; // a scheduled run to start now
    bool tick = false;           // a schedule was made: the tick runs once the answer is shown
};

// The help line of the three commands, in the UI language.
std::string schedule_usage_line();

// `/loop TEXT`, `/schedule WHEN PROMPT`, `/remind WHEN TEXT`: reads the when-expression, checks
// and adds the schedule and answers with its summary line (`tick` set). `now` in Unix seconds.
ScheduleAnswer schedule_create_command(AppState& state, std::string_view text, ScheduleEntryKind kind, int64_t now);

// `/loop stop [ID]`: pauses every armed loop (interval, cron or self-paced), or the one named.
ScheduleAnswer loop_stop_command(AppState& state, std::string_view id, int64_t now);

// `/schedule rm|run|pause|resume|delete ID`.
ScheduleAnswer schedule_verb_command(AppState& state, std::string_view verb, std::string_view id, int64_t now);

} // namespace quarnel::app
