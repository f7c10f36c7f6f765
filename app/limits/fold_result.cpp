#include "app/limits/fold_result.h"

namespace quarnel::app {

namespace {

std::string two(uint64_t n)
{
    return (n < 10 ? "0" : "") + std::to_string(n);
}

} // namespace

void local_time_stamp(const state::Zone* zone, int64_t t, std::string& text)
{
    if (!zone)
        return;
    const int64_t local = t + state::zone_offset(*zone, t);
    const int64_t day = state::floor_div(local, 86'400);
    const int64_t second = local - day * 86'400;
    const state::CivilDate date = state::civil_from_days(day);
    if (!text.empty())
        text += " · ";
    text += two(uint64_t(second / 3600)) + ":" + two(uint64_t(second % 3600 / 60)) + " " + two(date.day) + "." +
            two(date.month);
}

} // namespace quarnel::app
