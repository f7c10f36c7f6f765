/*
 * Works out a doubling retry pause, and sleeps for a given time while polling a cancel flag.
 */
#include "turn/run/attempt_steps.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quarnel::turn {

uint64_t network_retry_pause_seconds(uint32_t retry)
{
    // Retry 4 gives exponent 3, so 8 seconds. From retry 6 the exponent stays at 5, which keeps
    // the shift in range, and 32 is cut to 30.
    const uint32_t exponent = std::min<uint32_t>(retry == 0 ? 0 : retry - 1, 5);
    return std::min<uint64_t>(uint64_t{1} << exponent, 30);
}

bool turn_wait_cancellable(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!cancel.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        wake.wait_for(lock, std::min<std::chrono::nanoseconds>(until - now, TURN_WAIT_SLICE));
    }
    return false;
}

} // namespace quarnel::turn
