// ai/http/deadline.h: one request's deadline and cancel flag, cut into waits of at most one
// second; the flag may be set from any thread, the deadline belongs to the request's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "ai/http/transport_error.h"

namespace quarnel::ai::http {

// A flag shared with other threads, which set it to stop a request.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline bool flag_is_set(const SharedFlag& flag)
{
    return flag && flag->load(std::memory_order_acquire);
}

struct RequestDeadline {
    SharedFlag cancel;
    std::chrono::steady_clock::time_point deadline;
};

// The time to wait now: the time left, at most one second. A set cancel flag gives the
// Network error "HTTP request cancelled"; no time left gives "HTTP request deadline exceeded".
HttpResult<std::chrono::nanoseconds> deadline_slice(const RequestDeadline& deadline);

// Now plus the time-out, or the Network error "HTTP timeout is too large" when that instant
// cannot be represented.
HttpResult<std::chrono::steady_clock::time_point> deadline_after(std::chrono::nanoseconds timeout);

// Milliseconds of a wait, rounded up and capped to what a 32-bit millisecond field holds.
uint32_t wait_millis(std::chrono::nanoseconds wait);

} // namespace quarnel::ai::http
