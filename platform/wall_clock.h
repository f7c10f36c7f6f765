// platform/wall_clock.h: the program's one wall clock in milliseconds; any thread.
#pragma once

#include <cstdint>

namespace quarnel::platform {

// Milliseconds since the Unix epoch on the wall clock (`wall_clock_ns`), 0 before it: the one
// clock of stored times.
uint64_t unix_time_millis();

} // namespace quarnel::platform
