// app/scheduler.h: the terminal UI's scheduler of timed runs and reminders: the tick that hands
// due runs over (with the guards for lateness, catch-up after sleep, daily spend, bursts and
// runaways), the firing of one run or reminder, and the next wake the main loop sleeps towards.
// UI thread only; the schedules are read and changed under their set's lock, released before
// notices are shown and turns start.
#pragma once

#include <cstdint>
#include <string>

#include "app/fwd.h"
#include "app/app_state.h"
#include "app/schedule_runner.h"
#include "agent/planning/schedule_set.h"

namespace quarnel::app {

// The wall clock in Unix seconds (0 before 1970).
int64_t schedule_wall_now();

// Nanoseconds from the wall clock `wall_ns` (Unix nanoseconds) to the wake `wake` (Unix seconds):
// 0 once it came, and a day at most, after which the loop looks again, so that a wake centuries
// ahead neither overflows nor leaves the range of the loop's clock.
int64_t schedule_wake_delay_ns(int64_t wake, int64_t wall_ns);

// Runs the tick at `now`: stops a run past its minutes, hands the due runs over and starts the
// first pending one when the session is free. No effect without a scheduler.
AppEffect scheduler_tick(AppState& state, int64_t now);

// Hands one fired run over: a reminder is shown at once, a run joins the pending list.
void schedule_fire(AppState& state, FiredRun run, int64_t now);

// Refreshes the view and stores the next wake: the earliest next slot of the armed schedules,
// the typing hold's end, the current run's deadline, or now while a pending run can start.
void scheduler_next_wake(AppState& state, int64_t now);

// Why a pending run never started, by the verdict code of the automatic-turn gate.
std::string skip_reason_text(uint8_t code);

// The verdict of the automatic-turn gate for a scheduled run now (19 go, 7 observe, …).
uint8_t schedule_gate(const AppState& state);

// The limits of the schedule settings; unset keys keep their defaults.
agent::ScheduleLimits schedule_limits_from_settings(const state::Settings& settings);

// Makes the session's schedules when `schedules` is not off: the service the commands, the
// window and the model's schedule tools share. None when schedules are off.
std::shared_ptr<tools::ScheduleService> scheduler_make(const state::Settings& settings);

// The schedule a run was handed over for, or none: gone, or replaced by another session's
// schedules, whose ids start again. The caller holds the store's lock.
agent::ScheduleEntry* schedule_of_run(agent::ScheduleSet& set, std::string_view id, uint64_t generation);

// Drops the pending runs of one schedule, each slot's "running" entry marked skipped with why.
// The caller holds the store's lock.
void schedule_pending_drop(AppState& state, std::string_view id, int64_t now, std::string_view why);

} // namespace quarnel::app
