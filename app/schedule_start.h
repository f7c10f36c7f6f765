// app/schedule_start.h: a due scheduled run turned into a turn when the session is free (the
// announcement line, the harness frame the model receives, the typing hold and the runs-in-a-row
// limit), and the end of that turn recorded against its schedule. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui_action.h"
#include "app/fwd.h"
#include "app/schedule_runner.h"
#include "agent/journal/records/schedule_record.h"
#include "state/zone/zone.h"

namespace quarnel::app {

// The turn of the oldest pending run, or none while the session is busy, the person types, the
// in-a-row limit holds or nothing waits. Under `autonomy = observe` every pending run is only
// noted and marked skipped.
std::optional<TurnJob> auto_schedule_turn(AppState& state, int64_t now);

// The frame the model receives for one run of `schedule` (always English).
std::string schedule_run_frame(const agent::ScheduleEntry& schedule, const FiredRun& run, const state::Zone& zone,
                               int64_t now);

// The turn that ran a scheduled prompt ended (`failure` when it failed): its cost and result go
// into the schedule's history, the after-run rules may pause or end it, the terminal is notified
// and the wake is recomputed. Nothing when no scheduled run was in progress.
void schedule_turn_finished(AppState& state, const std::optional<std::string>& failure, int64_t now);

// The person sent a prompt: scheduled runs may go on again.
void schedule_person_prompted(AppState& state);

} // namespace quarnel::app
