/*
 * Turns seconds since the epoch into a UTC calendar date by integer arithmetic alone and appends
 * it in short form.
 */
#include "core/agent/date_span.h"

namespace quarnel::core {

namespace {

struct CivilDate {
    int64_t year;
    unsigned month; // 1-12
    unsigned day;   // 1-31
};

// Rounds down where plain division rounds toward zero, so one second before the epoch falls on day
// -1, 31 December 1969, and not on day 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 to the proleptic Gregorian date (the era method: 400-year cycles).
CivilDate civil_from_days(int64_t days)
{
    // Counts from 1 March of year 0, which puts the leap day last in each counted year. Day 0
    // gives doy 306 and mp 10, hence 1 January 1970.
    days += 719468;
    int64_t era = floor_div(days, 146097);
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

CivilDate civil_from_time(int64_t time) { return civil_from_days(floor_div(time, 86400)); }

void append_two_digits(std::string& out, int64_t value)
{
    value %= 100;
    if (value < 0)
        value += 100;
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

} // namespace

void format_date_span(std::string& out, int64_t time, int64_t now)
{
    CivilDate date = civil_from_time(time);
    append_two_digits(out, date.day);
    out += '.';
    append_two_digits(out, date.month);
    if (date.year != civil_from_time(now).year) {
        out += '.';
        append_two_digits(out, date.year);
    }
}

} // namespace quarnel::core
