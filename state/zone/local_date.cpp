#include "state/zone/local_date.h"

#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "state/zone/zone.h"

#include <algorithm>
#include <cstdint>

namespace quarnel::state {

void push_two_digits(std::string& out, uint32_t value)
{
    if (value < 10)
        out += '0';
    out += std::to_string(value);
}

void format_date_short(std::string& out, uint64_t time, uint64_t reference)
{
    // Unix seconds past the signed range are not dates anyone will be shown.
    const auto seconds = [](uint64_t t) { return static_cast<int64_t>(std::min<uint64_t>(t, INT64_MAX / 2)); };
    const CivilDate date = civil_from_time(seconds(time));
    push_two_digits(out, date.day);
    out += '.';
    push_two_digits(out, date.month);
    if (date.year != civil_from_time(seconds(reference)).year) {
        out += '.';
        push_two_digits(out, static_cast<uint32_t>(((date.year % 100) + 100) % 100));
    }
}

std::string age_text(uint64_t seconds)
{
    if (seconds < 60)
        return std::string(translate_ui_text("just now"));
    if (seconds < 3600)
        return translate_filled("{} min ago", {std::to_string(seconds / 60)});
    if (seconds < 86400)
        return translate_filled("{} h ago", {std::to_string(seconds / 3600)});
    return translate_filled("{} d ago", {std::to_string(seconds / 86400)});
}

int64_t time_zone_resolve(int64_t time) { return time_zone_resolve(time, ProcessEnv()); }

int64_t time_zone_resolve(int64_t time, const EnvSource& env)
{
    const ZoneSource source = zone_source(env);
    if (const auto bytes = read_text_file(source.path, ZONE_FILE_MAX))
        if (const auto offset = zone_parse_tzif(*bytes, time))
            return *offset;
    if (!source.rule_text)
        return 0;
    return zone_offset_at(tz_rule_parse(*source.rule_text), time);
}

} // namespace quarnel::state
