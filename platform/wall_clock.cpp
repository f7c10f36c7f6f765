// platform/wall_clock.cpp: the wall clock's nanoseconds in milliseconds.
#include "platform/wall_clock.h"

#include "platform/file.h"

namespace quarnel::platform {

uint64_t unix_time_millis()
{
    const int64_t ns = wall_clock_ns();
    return ns < 0 ? 0 : static_cast<uint64_t>(ns / 1000000);
}

} // namespace quarnel::platform
