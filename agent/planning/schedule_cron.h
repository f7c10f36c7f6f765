// agent/planning/schedule_cron.h: five-field cron texts (minute, hour, day of month, month,
// weekday) compiled into bit sets; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::agent {

// The values each field allows, one bit per value.
struct CronSpec {
    uint64_t minutes = 0;  // bits 0-59
    uint32_t hours = 0;    // bits 0-23
    uint32_t days = 0;     // bits 1-31
    uint16_t months = 0;   // bits 1-12
    uint8_t weekdays = 0;  // bits 0-6, Sunday 0 (7 is read as Sunday too)
    bool operator==(const CronSpec&) const = default;
};

// Each field a comma list of `*`, a value or a range `a-b`, each with an optional step `/n`;
// months also by names (jan-dec), weekdays by names (sun-sat) and 0-7. Names ignore case. None
// when the text is not five such fields.
std::optional<CronSpec> schedule_cron_compile(std::string_view text);

} // namespace quarnel::agent
