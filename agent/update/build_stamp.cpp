#include "agent/update/build_stamp.h"

#include <chrono>
#include <cstdio>

namespace quarnel::agent {

std::string version_line(const BuildStamp& stamp)
{
    using namespace std::chrono;
    const sys_seconds at{seconds{static_cast<int64_t>(stamp.build_time)}};
    const auto day = floor<days>(at);
    const year_month_day ymd{day};
    const hh_mm_ss hms{at - day};
    char when[32];
    std::snprintf(when, sizeof when, "%02u.%02u %02d:%02d UTC\n", unsigned(ymd.day()), unsigned(ymd.month()),
                  int(hms.hours().count()), int(hms.minutes().count()));
    return "quarnel " + stamp.version + " \u00b7 " + stamp.short_commit.substr(0, 7) + " \u00b7 " + when;
}

} // namespace quarnel::agent
