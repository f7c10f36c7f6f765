/*
 * Turns date and time text into Unix seconds, and Unix seconds into a compact UTC stamp. Reading
 * goes from timestamp_parse_iso through date_parse_ymd to days_from_civil, then adds the time of
 * day; writing goes from utc_stamp_compact through civil_from_time to civil_from_days. Both
 * directions count years from 1 March, which puts the leap day last, in eras of 400 years. The
 * constant 719468 is the number of days from 0000-03-01 to 1970-01-01.
 */
#include "text/dates.h"

#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::text {

namespace {

// An optional '+' or '-' and at least one digit, nothing else, within 64 signed bits.
std::optional<int64_t> parse_i64_signed(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::optional<uint64_t> magnitude = parse_u64(text);
    if (!magnitude)
        return std::nullopt;
    if (negative) {
        if (*magnitude > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        // The lowest value is given by name, because its magnitude does not fit int64_t and could
        // not be negated there.
        return *magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(*magnitude);
    }
    if (*magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return int64_t(*magnitude);
}

std::optional<uint32_t> parse_u32_plus(std::string_view text)
{
    const std::optional<uint64_t> value = parse_u64(text, LeadingPlus::allowed);
    // Checked before narrowing, so 4294967297 gives none instead of wrapping to 1.
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return uint32_t(*value);
}

// The two leading bytes of `text` as a number, when they end on a character boundary.
std::optional<uint64_t> two_digit_field(std::string_view text)
{
    // Whatever follows the two bytes is left unread, which lets a day be followed by a time and
    // seconds by a fraction.
    if (text.size() < 2 || !utf8_is_char_boundary(text, 2))
        return std::nullopt;
    return parse_u64(text.substr(0, 2), LeadingPlus::allowed);
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; none when the arithmetic overflows.
std::optional<int64_t> days_from_civil(int64_t year, uint32_t month, uint32_t day)
{
    // January and February count as months 10 and 11 of the year before.
    if (month <= 2 && __builtin_sub_overflow(year, 1, &year))
        return std::nullopt;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // (153 * m + 2) / 5 is the number of days before month m, March being 0: April gives 31, May
    // 61.
    const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    int64_t days = 0;
    if (__builtin_mul_overflow(era, int64_t{146097}, &days) || __builtin_add_overflow(days, day_of_era - 719468, &days))
        return std::nullopt;
    return days;
}

} // namespace

std::optional<uint64_t> date_parse_ymd(std::string_view text)
{
    // The first '-' ends the year, so a text that begins with one has an empty year and gives
    // none.
    const size_t first = text.find('-');
    if (first == std::string_view::npos)
        return std::nullopt;
    const size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::optional<int64_t> year = parse_i64_signed(trim_unicode_white_space(text.substr(0, first)));
    const std::optional<uint32_t> month = parse_u32_plus(text.substr(first + 1, second - first - 1));
    const std::optional<uint64_t> day = two_digit_field(text.substr(second + 1));
    if (!year || !month || *month < 1 || *month > 12 || !day || *day < 1 || *day > 31)
        return std::nullopt;
    const std::optional<int64_t> days = days_from_civil(*year, *month, uint32_t(*day));
    // Negative counts are refused before the cast below, which would turn them into huge unsigned
    // ones.
    if (!days || *days < 0)
        return std::nullopt;
    uint64_t seconds = 0;
    if (__builtin_mul_overflow(uint64_t(*days), uint64_t{86400}, &seconds))
        return std::nullopt;
    return seconds;
}

std::optional<uint64_t> timestamp_parse_iso(std::string_view text)
{
    const size_t t = text.find('T');
    if (t == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> date = date_parse_ymd(text.substr(0, t));
    if (!date)
        return std::nullopt;
    std::string_view time = text.substr(t + 1);
    while (time.ends_with('Z'))
        time.remove_suffix(1);
    const size_t first = time.find(':');
    if (first == std::string_view::npos)
        return std::nullopt;
    const size_t second = time.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> hours = parse_u64(time.substr(0, first), LeadingPlus::allowed);
    const std::optional<uint64_t> minutes = parse_u64(time.substr(first + 1, second - first - 1), LeadingPlus::allowed);
    const std::optional<uint64_t> seconds = two_digit_field(time.substr(second + 1));
    if (!hours || !minutes || !seconds)
        return std::nullopt;
    // The time fields are not range-checked, so a huge hour count must not wrap into a date.
    uint64_t total = 0, part = 0;
    // Each product and sum is checked in turn, and the first overflow ends the chain. For
    // 1970-01-02T01:01:01 the sum is 86400 + 3600 + 60 + 1 = 90061.
    if (__builtin_mul_overflow(*hours, uint64_t{3600}, &part) || __builtin_add_overflow(*date, part, &total) ||
        __builtin_mul_overflow(*minutes, uint64_t{60}, &part) || __builtin_add_overflow(total, part, &total) ||
        __builtin_add_overflow(total, *seconds, &total))
        return std::nullopt;
    return total;
}

// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 86400 becomes -1, not 0. `b` must not be 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

CivilDate civil_from_days(int64_t days)
{
    // Moves day 0 to 0000-03-01. The sum must fit 64 bits, as it does for the day counts
    // civil_from_time passes.
    days += 719468;
    const int64_t era = floor_div(days, 146097);
    const int64_t doe = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
    // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of days_from_civil: day 31 gives 157 / 153 = 1, April, and the
    // line below makes it the 1st.
    const int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

CivilDate civil_from_time(int64_t seconds) { return civil_from_days(floor_div(seconds, 86400)); }

std::string utc_stamp_compact(int64_t seconds)
{
    const CivilDate date = civil_from_time(seconds);
    // Flooring keeps this within 0 to 86399 for times before 1970 too.
    const int64_t of_day = seconds - floor_div(seconds, 86400) * 86400;
    const auto two = [](std::string& out, int64_t value) {
        out.push_back(char('0' + value / 10 % 10));
        out.push_back(char('0' + value % 10));
    };
    std::string out;
    // Years below 0 are written as 0000, and above 9999 just the last four digits remain.
    const int64_t year = date.year < 0 ? 0 : date.year;
    out.push_back(char('0' + year / 1000 % 10));
    out.push_back(char('0' + year / 100 % 10));
    two(out, year);
    two(out, date.month);
    two(out, date.day);
    out.push_back('-');
    two(out, of_day / 3600);
    two(out, of_day / 60 % 60);
    two(out, of_day % 60);
    return out;
}

} // namespace quarnel::text
