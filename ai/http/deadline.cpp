// ai/http/deadline.cpp: deadline slices.
#include "ai/http/deadline.h"

#include <limits>

namespace quarnel::ai::http {

using namespace std::chrono;

HttpResult<nanoseconds> deadline_slice(const RequestDeadline& deadline)
{
    if (flag_is_set(deadline.cancel))
        return std::unexpected(TransportError::network(TEXT_CANCELLED));
    const auto now = steady_clock::now();
    // Equality counts as expired, so a slice that is returned is always greater than zero.
    if (now >= deadline.deadline)
        return std::unexpected(TransportError::network(TEXT_DEADLINE));
    // The one-second cap bounds how long a blocked wait can overlook the cancel flag.
    return std::min<nanoseconds>(deadline.deadline - now, seconds(1));
}

HttpResult<steady_clock::time_point> deadline_after(nanoseconds timeout)
{
    const auto now = steady_clock::now();
    if (timeout.count() < 0)
        timeout = nanoseconds(0);
    // Compares with the room left before adding, so the sum cannot overflow.
    if (timeout > steady_clock::time_point::max() - now)
        return std::unexpected(TransportError::network(TEXT_TIMEOUT_TOO_LARGE));
    return now + duration_cast<steady_clock::duration>(timeout);
}

uint32_t wait_millis(nanoseconds wait)
{
    if (wait.count() <= 0)
        return 0;
    // Rounds up so that a short positive wait does not become 0: 1 ns gives 1 ms, 1,500,000 ns
    // gives 2 ms.
    const auto ms = (wait.count() + 999'999) / 1'000'000;
    constexpr auto cap = static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<uint32_t>(std::min<int64_t>(ms, cap));
}

} // namespace quarnel::ai::http
