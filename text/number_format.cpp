// text/number_format.cpp: digits are built on the stack and copied once; no allocation beyond the
// buffer's own growth.

#include "text/number_format.h"

#include <charconv>

namespace quarnel::text {

namespace {

constexpr uint64_t PICO_PER_CENT = 10'000'000'000ULL;
constexpr uint64_t PICO_PER_DOLLAR = 1'000'000'000'000ULL;

// Pads to two places and drops higher digits: 5 gives "05", 105 gives "05" too.
void push_two_digits(uint64_t value, std::string& out)
{
    out.push_back(char('0' + value / 10 % 10));
    out.push_back(char('0' + value % 10));
}

} // namespace

void push_decimal(uint64_t value, std::string& out)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
    // room here.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

size_t inline_text_push_decimal(DigitField& field, size_t position, uint64_t value)
{
    // A position at or past the end comes back as the field's size, so calls can be chained on the
    // returned position without checks between them.
    if (position >= field.size())
        return field.size();
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (const char* digit = digits; digit != end && position < field.size(); ++digit)
        field[position++] = *digit;
    return position;
}

void push_cost_dollars(uint64_t picodollars, std::string& out)
{
    // Saturating: a counter near the top must not wrap round to "<$0.01".
    const uint64_t half_cent = PICO_PER_CENT / 2;
    const uint64_t rounded = picodollars > UINT64_MAX - half_cent ? UINT64_MAX : picodollars + half_cent;
    // 4'999'999'999 picodollars round to just under a cent and print "<$0.01"; 5'000'000'000 reach
    // it and print "$0.01". Zero also prints "<$0.01".
    if (rounded < PICO_PER_CENT) {
        out += "<$0.01";
        return;
    }
    out += '$';
    push_decimal(rounded / PICO_PER_DOLLAR, out);
    // Tested on the rounded amount, so 99.995 dollars print as "$100" and not as "$100.00".
    if (rounded < 100 * PICO_PER_DOLLAR) {
        out += '.';
        push_two_digits(rounded / PICO_PER_CENT % 100, out);
    }
}

void push_count_compact(uint64_t count, std::string& out)
{
    if (count < 1000) {
        push_decimal(count, out);
        return;
    }
    const uint64_t divisor = count < 1'000'000 ? 1000 : 1'000'000;
    // The unit is chosen before truncating: 999'999 gives 999 and "999k", and 99'999 gives 99 with
    // a tenth of 999 * 10 / 1000 = 9, so "99.9k".
    const uint64_t whole = count / divisor;
    push_decimal(whole, out);
    if (whole < 100) {
        out += '.';
        // (count mod divisor) < 10^6, so the product stays far from overflow.
        out += char('0' + count % divisor * 10 / divisor);
    }
    out += divisor == 1000 ? 'k' : 'M';
}

void push_duration_short(uint64_t seconds, uint32_t nanoseconds, std::string& out)
{
    // From ten seconds on only whole seconds show; deciding on them first keeps a huge count from
    // wrapping when turned into milliseconds.
    const uint64_t ms = seconds >= 10 ? 10'000 : seconds * 1000 + nanoseconds / 1'000'000;
    if (ms < 100) {
        push_decimal(ms, out);
        out += "ms";
    } else if (ms < 10'000) {
        push_decimal(ms / 1000, out);
        out += '.';
        // The tenth is cut, not rounded: 9 seconds and 999'999'999 nanoseconds are 9999 ms, and
        // 999 / 100 gives "9.9s", never "10.0s".
        out += char('0' + ms % 1000 / 100);
        out += 's';
    } else {
        push_decimal(seconds, out);
        out += 's';
    }
}

void push_duration_hms(uint64_t seconds, std::string& out)
{
    if (seconds == 0) {
        out += "<1s";
    } else if (seconds < 60) {
        push_decimal(seconds, out);
        out += 's';
    } else if (seconds < 3600) {
        push_decimal(seconds / 60, out);
        out += "m ";
        push_two_digits(seconds % 60, out);
        out += 's';
    } else {
        // From an hour on the seconds are dropped: 7259 gives 2 hours and 59 / 60 = 0 minutes, "2h
        // 00m".
        push_decimal(seconds / 3600, out);
        out += "h ";
        push_two_digits(seconds % 3600 / 60, out);
        out += 'm';
    }
}

std::string_view lines_word(bool russian, uint64_t count)
{
    if (!russian)
        return count == 1 ? "line" : "lines";
    // The last digit picks the form, except that 11 to 14 take the third one: 21 takes the first
    // and 11 the third, 22 the second and 12 the third.
    const uint64_t last = count % 10;
    const uint64_t last_two = count % 100;
    if (last == 1 && last_two != 11)
        return "строка";
    if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14))
        return "строки";
    return "строк";
}

} // namespace quarnel::text
