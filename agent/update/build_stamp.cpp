#include "agent/update/build_stamp.h"

#include <chrono>
#include <cstdio>

#include "text/dates.h"

namespace quarnel::agent {

std::string version_line(const BuildStamp& stamp)
{
    const int64_t at = static_cast<int64_t>(stamp.build_time);
    const text::CivilDate date = text::civil_from_time(at);
    const int64_t minute_of_day = text::floor_div(at, 60) - text::floor_div(at, 86400) * 1440;
    char when[64];
    std::snprintf(when, sizeof when, "%02u.%02u %02lld:%02lld UTC\n", date.day, date.month,
                  static_cast<long long>(minute_of_day / 60), static_cast<long long>(minute_of_day % 60));
    return "quarnel " + stamp.version + " \u00b7 " + stamp.short_commit.substr(0, 7) + " \u00b7 " + when;
}

} // namespace quarnel::agent
