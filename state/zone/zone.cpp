#include "state/zone/zone.h"

#include "ai/amounts.h"
#include "state/fs/text_file.h"
#include "text/char_class.h"
#include "text/utf8.h"

#include <algorithm>
#include <filesystem>

namespace quarnel::state {

namespace {

// Offsets and rule times beyond this are nonsense; capping keeps the arithmetic defined.
constexpr int64_t DIGITS_CAP = 1'000'000'000;

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// A TZ text being read from the front.
struct RuleText {
    std::string_view text;
    size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    char peek() const { return at_end() ? '\0' : text[pos]; }
};

// "<...>" or three or more ASCII letters.
bool name_read(RuleText& r)
{
    if (r.peek() == '<') {
        const size_t close = r.text.find('>', r.pos + 1);
        if (close == std::string_view::npos)
            return false;
        r.pos = close + 1;
        return true;
    }
    size_t letters = 0;
    while (text::is_ascii_letter(r.peek())) {
        ++r.pos;
        ++letters;
    }
    return letters >= 3;
}

std::optional<int64_t> digits_read(RuleText& r)
{
    if (!text::is_ascii_digit(r.peek()))
        return std::nullopt;
    int64_t value = 0;
    while (text::is_ascii_digit(r.peek())) {
        value = std::min(value * 10 + (r.peek() - '0'), DIGITS_CAP);
        ++r.pos;
    }
    return value;
}

// [+-]hh[:mm[:ss]] as signed seconds, the sign as written.
std::optional<int64_t> offset_read(RuleText& r)
{
    int64_t sign = 1;
    if (r.peek() == '+' || r.peek() == '-') {
        sign = r.peek() == '-' ? -1 : 1;
        ++r.pos;
    }
    const auto hours = digits_read(r);
    if (!hours)
        return std::nullopt;
    int64_t seconds = *hours * 3600;
    for (const int64_t unit : {60, 1}) {
        if (r.peek() != ':')
            break;
        ++r.pos;
        const auto part = digits_read(r);
        if (!part)
            return std::nullopt;
        seconds += *part * unit;
    }
    return sign * seconds;
}

// "Mm.w.d[/time]"; the Julian forms are not accepted.
std::optional<TzTransitionRule> transition_read(RuleText& r)
{
    if (r.peek() != 'M')
        return std::nullopt;
    ++r.pos;
    const auto month = digits_read(r);
    if (!month || r.peek() != '.')
        return std::nullopt;
    ++r.pos;
    const auto week = digits_read(r);
    if (!week || r.peek() != '.')
        return std::nullopt;
    ++r.pos;
    const auto weekday = digits_read(r);
    if (!weekday || *month < 1 || *month > 12 || *week < 1 || *week > 5 || *weekday > 6)
        return std::nullopt;
    TzTransitionRule rule{static_cast<uint8_t>(*month), static_cast<uint8_t>(*week), static_cast<uint8_t>(*weekday), 7200};
    if (r.peek() == '/') {
        ++r.pos;
        const auto time = offset_read(r);
        if (!time)
            return std::nullopt;
        rule.time = *time;
    }
    return rule;
}

uint32_t be32(std::string_view bytes, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

int64_t be64(std::string_view bytes, size_t at)
{
    return static_cast<int64_t>(static_cast<uint64_t>(be32(bytes, at)) << 32 | be32(bytes, at + 4));
}

struct TzifCounts {
    uint64_t isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt;
};

TzifCounts counts_read(std::string_view bytes, size_t header)
{
    return {be32(bytes, header + 20), be32(bytes, header + 24), be32(bytes, header + 28),
            be32(bytes, header + 32), be32(bytes, header + 36), be32(bytes, header + 40)};
}

bool within(std::string_view bytes, uint64_t start, uint64_t length) { return start <= bytes.size() && length <= bytes.size() - start; }

// Seconds of local time at which a transition rule falls in year `year`.
int64_t tz_rule_local_seconds(const TzTransitionRule& rule, int64_t year)
{
    static constexpr uint32_t MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t first = ai::days_from_civil(year, rule.month, 1);
    const int64_t first_weekday = floor_mod(first + 4, 7); // 1970-01-01 was a Thursday
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int64_t month_days = MONTH_DAYS[rule.month - 1] + (rule.month == 2 && leap ? 1 : 0);
    int64_t day = floor_mod(rule.weekday - first_weekday + 7, 7) + 1 + 7 * (rule.week - 1);
    while (day > month_days)
        day -= 7;
    return (first + day - 1) * 86400 + rule.time;
}

} // namespace



PosixTzRule tz_rule_parse(std::string_view text)
{
    RuleText r{text};
    PosixTzRule rule;
    if (!name_read(r))
        return {};
    const auto std_offset = offset_read(r);
    if (!std_offset)
        return {};
    rule.std_offset = -*std_offset;
    if (r.at_end()) {
        rule.kind = TzRuleKind::Fixed;
        return rule;
    }
    if (!name_read(r))
        return {};
    if (r.at_end() || r.peek() == ',') {
        rule.dst_offset = rule.std_offset + 3600;
    } else {
        const auto dst_offset = offset_read(r);
        if (!dst_offset)
            return {};
        rule.dst_offset = -*dst_offset;
    }
    // The second Sunday of March to the first Sunday of November, at 02:00.
    rule.start = {3, 2, 0, 7200};
    rule.end = {11, 1, 0, 7200};
    if (r.peek() == ',') {
        ++r.pos;
        const auto start = transition_read(r);
        if (!start || r.peek() != ',')
            return {};
        ++r.pos;
        const auto end = transition_read(r);
        if (!end)
            return {};
        rule.start = *start;
        rule.end = *end;
    }
    rule.kind = TzRuleKind::Dst;
    return rule;
}

std::optional<int64_t> zone_parse_tzif(std::string_view bytes, int64_t instant)
{
    if (bytes.size() < 44 || bytes.substr(0, 4) != "TZif")
        return std::nullopt;
    const char version = bytes[4];
    const bool wide = version >= '2' && version <= '9';
    size_t header = 0;
    TzifCounts c = counts_read(bytes, 0);
    if (wide) {
        const uint64_t v1_block = c.timecnt * 5 + c.typecnt * 6 + c.charcnt + c.leapcnt * 8 + c.isstdcnt + c.isutcnt;
        if (!within(bytes, 44 + v1_block, 44))
            return std::nullopt;
        header = 44 + v1_block;
        c = counts_read(bytes, header);
    }
    const uint64_t time_size = wide ? 8 : 4;
    const uint64_t times = header + 44;
    const uint64_t indices = times + c.timecnt * time_size;
    const uint64_t types = indices + c.timecnt;
    if (!within(bytes, times, c.timecnt * time_size) || !within(bytes, indices, c.timecnt))
        return std::nullopt;

    uint64_t t = 0;
    while (t < c.timecnt) {
        const int64_t at = wide ? be64(bytes, times + t * 8) : static_cast<int32_t>(be32(bytes, times + t * 4));
        if (at > instant)
            break;
        ++t;
    }
    if (wide && t == c.timecnt) {
        const uint64_t footer = times + c.timecnt * 9 + c.typecnt * 6 + c.charcnt + c.leapcnt * 12 + c.isstdcnt + c.isutcnt;
        if (within(bytes, footer, 1) && bytes[footer] == '\n') {
            const std::string_view rest = bytes.substr(footer + 1);
            const PosixTzRule rule = tz_rule_parse(rest.substr(0, rest.find('\n')));
            if (rule.kind != TzRuleKind::None)
                return zone_offset_at(rule, instant);
        }
    }
    const uint64_t type = t == 0 ? 0 : static_cast<unsigned char>(bytes[indices + t - 1]);
    if (type >= c.typecnt || !within(bytes, types + type * 6, 6))
        return std::nullopt;
    return static_cast<int32_t>(be32(bytes, types + type * 6));
}

int64_t zone_offset_at(const PosixTzRule& rule, int64_t instant)
{
    if (rule.kind == TzRuleKind::None)
        return 0;
    if (rule.kind == TzRuleKind::Fixed)
        return rule.std_offset;
    const int64_t year = civil_from_time(instant + rule.std_offset).year;
    const int64_t begin = tz_rule_local_seconds(rule.start, year) - rule.std_offset;
    const int64_t finish = tz_rule_local_seconds(rule.end, year) - rule.dst_offset;
    const bool daylight = begin < finish ? (begin <= instant && instant < finish) : !(finish <= instant && instant < begin);
    return daylight ? rule.dst_offset : rule.std_offset;
}

int64_t zone_offset(const Zone& zone, int64_t instant)
{
    if (zone.tzif)
        if (const auto offset = zone_parse_tzif(*zone.tzif, instant))
            return *offset;
    return zone_offset_at(zone.rule, instant);
}

int64_t zone_local_to_utc(int64_t local_seconds, const Zone& zone)
{
    const int64_t a = local_seconds;
    if (!zone.tzif && zone.rule.kind == TzRuleKind::None)
        return a;
    const int64_t d = zone_offset(zone, a - 46800);
    const int64_t e = zone_offset(zone, a + 46800);
    const bool first_valid = zone_offset(zone, a - d) == d;
    const bool second_valid = zone_offset(zone, a - e) == e;
    if (first_valid && second_valid)
        return std::min(a - d, a - e);
    if (first_valid)
        return a - d;
    if (second_valid)
        return a - e;
    // A skipped local time: the instant of the change, found by bisection.
    int64_t low = a - std::max(d, e);
    int64_t high = a - std::min(d, e);
    while (low < high) {
        const int64_t mid = low + (high - low) / 2;
        if (mid + zone_offset(zone, mid) >= a)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

ZoneSource zone_source(const EnvSource& env)
{
    ZoneSource source{"/etc/localtime", std::nullopt};
    std::optional<std::string> tz = env.var("TZ");
    if (!tz || !text::utf8_is_valid(*tz))
        return source;
    std::string text = tz->starts_with(':') ? tz->substr(1) : *tz;
    if (text.starts_with('/')) {
        source.path = text;
    } else if (!text.empty()) {
        const std::optional<std::string> dir = env.var("TZDIR");
        const bool dir_usable = dir && text::utf8_is_valid(*dir);
        source.path = (std::filesystem::path(dir_usable ? *dir : "/usr/share/zoneinfo") / text).string();
    }
    source.rule_text = std::move(text);
    return source;
}

Zone zone_build(const EnvSource& env)
{
    ZoneSource source = zone_source(env);
    Zone zone;
    if (auto bytes = read_text_file(source.path, ZONE_FILE_MAX); bytes && zone_parse_tzif(*bytes, 0)) {
        zone.tzif = std::move(*bytes);
        return zone;
    }
    if (source.rule_text)
        zone.rule = tz_rule_parse(*source.rule_text);
    return zone;
}

const Zone& zone_resolve()
{
    static const Zone zone = zone_build(ProcessEnv());
    return zone;
}

} // namespace quarnel::state
