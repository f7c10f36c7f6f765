// app/schedule_wake.cpp: the scheduler's next wake shared with the watcher.
#include "app/schedule_wake.h"

#include <utility>

namespace quarnel::app {

void schedule_wake_store(ScheduleWakeAt& wake, int64_t at)
{
    if (wake.time.exchange(at) == at)
        return;
    std::function<void()> signal;
    {
        // Copied under the lock and called after it, so a signal that comes back into these
        // functions cannot deadlock.
        const std::lock_guard guard(wake.lock);
        signal = wake.signal;
    }
    if (signal)
        signal();
}

bool schedule_wake_take_due(ScheduleWakeAt& wake, int64_t now)
{
    int64_t at = wake.time.load();
    if (at <= 0 || now < at)
        return false;
    // The strong form does not fail by chance; it fails when another time was stored after the
    // load, and that time stays.
    return wake.time.compare_exchange_strong(at, 0);
}

void schedule_wake_signal_set(ScheduleWakeAt& wake, std::function<void()> signal)
{
    const std::lock_guard guard(wake.lock);
    if (!wake.signal)
        wake.signal = std::move(signal);
}

} // namespace quarnel::app
