/*
 * Turns decimal and date text into integers without floating point, and answers none for malformed
 * or out-of-range input. Numeric fields pass through one digit reader whose upper bound serves
 * both as the field's limit and as the overflow guard. The date path splits at "T", then at dashes
 * and colons, checks the fields and turns the date into a day count before adding the time of day.
 * Nothing is shared between calls, and the pieces are views into the caller's text.
 */
#include "ai/amounts.h"

#include "text/white_space.h"

#include <limits>

namespace quarnel::ai {

namespace {

// An empty view passes, so callers decide about emptiness: read_digits refuses it, while the money
// parser lets one side of the point be empty.
bool amount_all_digits(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Decimal digits into an unsigned value; none when empty, not all digits, or above `max`.
std::optional<uint64_t> read_digits(std::string_view s, uint64_t max)
{
    if (s.empty() || !amount_all_digits(s))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests value * 10 + digit <= max without computing it, so nothing overflows. With max 59
        // and digit 9 the bound is 5: "59" passes and "69" fails. `max` must be at least 9, or max
        // - digit could wrap; the smallest passed here is 12.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// An optional "+" and decimal digits.
std::optional<uint64_t> read_plus_digits(std::string_view s, uint64_t max)
{
    // One plus is dropped; a second sign or a minus then fails the digit check.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    return read_digits(s, max);
}

constexpr int64_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t I32_MAX = std::numeric_limits<int32_t>::max();

// Years beyond this would take the seconds out of the 64-bit range; no provider sends them.
constexpr uint64_t MAX_YEAR = 100'000'000'000;

} // namespace

std::optional<int64_t> money_parse_decimal(std::string_view text, int32_t scale)
{
    std::string_view s = text::trim_unicode_white_space(text);
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }

    int64_t exponent = 0;
    const size_t e = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, e);
    if (e != std::string_view::npos) {
        std::string_view exp = s.substr(e + 1);
        bool exp_negative = false;
        if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
            exp_negative = exp.front() == '-';
            exp.remove_prefix(1);
        }
        // The limit is one above the 32-bit maximum so that "e-2147483648" can be read; the same
        // magnitude with a plus is refused below.
        const auto magnitude = read_digits(exp, static_cast<uint64_t>(I32_MAX) + 1);
        if (!magnitude)
            return std::nullopt;
        exponent = exp_negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
        if (exponent > I32_MAX)
            return std::nullopt;
    }

    const size_t point = mantissa.find('.');
    const std::string_view integer = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // "5." and ".5" both pass here; a lone "." has two empty sides and is refused next.
    if (!amount_all_digits(integer) || !amount_all_digits(fraction))
        return std::nullopt;
    if (integer.empty() && fraction.empty())
        return std::nullopt;

    const int64_t scaled = static_cast<int64_t>(scale) + exponent;
    if (scaled < I32_MIN || scaled > I32_MAX)
        return std::nullopt;
    // The digits are read as if there were no point, so the fraction's length is taken off the
    // power of ten. "12.345" at scale 6 gives digits 12345 and shift 3, hence 12345000.
    const int64_t shift = scaled - static_cast<int64_t>(fraction.size());
    if (shift < I32_MIN || shift > I32_MAX)
        return std::nullopt;

    int64_t value = 0;
    for (std::string_view part : {integer, fraction})
        for (char c : part)
            if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
                return std::nullopt;

    // Zero skips the scaling, since "0e2000000000" would otherwise loop two billion times. A
    // nonzero value overflows after at most 19 multiplications, which ends the loop.
    if (value != 0) {
        for (int64_t i = 0; i < shift; ++i)
            if (__builtin_mul_overflow(value, 10, &value))
                return std::nullopt;
        // Dropping one digit per step cuts toward zero: "1.239" at scale 2 has shift -1, and 1239
        // becomes 123. Stopping at zero keeps a huge negative shift short.
        for (int64_t i = 0; i > shift && value != 0; --i)
            value /= 10;
    }
    return negative ? -value : value;
}

DigitPrefix digit_prefix_length(std::string_view text)
{
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    return {n, n < text.size()};
}

int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day)
{
    // Years are counted from March, which puts the leap day at the end of the year.
    if (month <= 2)
        year -= 1;
    // Rounds down for negative years too: year -1 gives era -1, so the year of the era stays
    // within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t m = month > 2 ? static_cast<int64_t>(month) - 3 : static_cast<int64_t>(month) + 9;
    const int64_t doy = (153 * m + 2) / 5 + static_cast<int64_t>(day) - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 moves the origin from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 the era is 4 and the day of the era 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::optional<int64_t> datetime_parse_rfc3339(std::string_view text)
{
    const std::string_view s = text::trim_unicode_white_space(text);
    const size_t t = s.find('T');
    if (t == std::string_view::npos)
        return std::nullopt;
    const std::string_view date = s.substr(0, t);
    const std::string_view time = s.substr(t + 1);

    const size_t dash1 = date.find('-');
    // The test for a missing first dash matters, as npos + 1 wraps to 0 and would restart the
    // search.
    const size_t dash2 = dash1 == std::string_view::npos ? dash1 : date.find('-', dash1 + 1);
    if (dash2 == std::string_view::npos)
        return std::nullopt;
    const auto year = read_plus_digits(date.substr(0, dash1), MAX_YEAR);
    const auto month = read_plus_digits(date.substr(dash1 + 1, dash2 - dash1 - 1), 12);
    const auto day = read_plus_digits(date.substr(dash2 + 1), 31);
    if (!year || !month || *month < 1 || !day || *day < 1)
        return std::nullopt;

    const size_t colon1 = time.find(':');
    const size_t colon2 = colon1 == std::string_view::npos ? colon1 : time.find(':', colon1 + 1);
    if (colon2 == std::string_view::npos)
        return std::nullopt;
    const auto hour = read_plus_digits(time.substr(0, colon1), 23);
    const auto minute = read_plus_digits(time.substr(colon1 + 1, colon2 - colon1 - 1), 59);
    const std::string_view rest = time.substr(colon2 + 1);
    // 60 admits a leap second, which counts as second 0 of the next minute. "05.25Z" is read as 5.
    const auto second = read_digits(rest.substr(0, digit_prefix_length(rest).length), 60);
    if (!hour || !minute || !second)
        return std::nullopt;

    const int64_t days = days_from_civil(static_cast<int64_t>(*year), static_cast<uint32_t>(*month),
                                         static_cast<uint32_t>(*day));
    if (days < 0)
        return std::nullopt;
    // MAX_YEAR keeps this in range: 10^11 years are about 3.2 * 10^18 seconds, below the limit of
    // 9.2 * 10^18.
    return days * 86400 + static_cast<int64_t>(*hour * 3600 + *minute * 60 + *second);
}

} // namespace quarnel::ai
