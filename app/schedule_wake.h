// app/schedule_wake.h: the scheduler's next wake, shared with the session's watcher thread: the
// UI stores the time of its next due run and the watcher posts the scheduler's tick when that
// time comes, so a run is started on time even while the UI waits for events. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quarnel::app {

struct ScheduleWakeAt {
    std::atomic<int64_t> time{0}; // Unix seconds; 0 or less: none
    // Set once by the watcher: wakes its wait so that it takes the new time at once.
    std::mutex lock;
    std::function<void()> signal;
};

// Stores the next wake (0 for none); when it changed, the watcher is woken to wait for it.
void schedule_wake_store(ScheduleWakeAt& wake, int64_t at);
// The watcher's check: true once a positive wake time has come, which then reads 0 (a time set
// meanwhile stays).
bool schedule_wake_take_due(ScheduleWakeAt& wake, int64_t now);
// The watcher's signal, set once; later calls leave the first in place.
void schedule_wake_signal_set(ScheduleWakeAt& wake, std::function<void()> signal);

} // namespace quarnel::app
