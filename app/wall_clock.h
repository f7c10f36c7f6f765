// app/wall_clock.h: the one wall clock of the terminal UI; any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace quarnel::app {

// Milliseconds since 1970-01-01; 0 when the clock is before 1970.
inline uint64_t unix_time_millis()
{
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return since > 0 ? static_cast<uint64_t>(since) : 0;
}

} // namespace quarnel::app
