// app/limits/fold_result.h: the local time stamp that summary lines end with; a pure function.
#pragma once

#include "state/zone/zone.h"

#include <cstdint>
#include <string>

namespace quarnel::app {

// Appends " · " (when the text is not empty) and "HH:MM DD.MM" of the Unix second in the zone;
// nothing without a zone.
void local_time_stamp(const state::Zone* zone, int64_t unix_seconds, std::string& text);

} // namespace quarnel::app
