// core/agent/date_span.h: the short calendar date of a time, as lists of models and
// refusals show it; pure, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::core {

// Appends "DD.MM" of `time` (UTC), and ".YY" when its year differs from the year of `now`.
void format_date_span(std::string& out, int64_t time, int64_t now);

} // namespace quarnel::core
