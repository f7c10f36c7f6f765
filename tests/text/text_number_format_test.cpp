/*
 * Checks the short forms in which costs, counts and durations are shown, and the plain decimal
 * writers beneath such texts. The push functions append to a string the caller owns, while the
 * digit field is a fixed buffer written at a given position. The tables sit on the values where a
 * form changes its unit or drops its decimals, because rounding and cutting are easily confused
 * there. The largest 64-bit value is used in several tests to show that no step overflows.
 */
#include "text/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quarnel::text {
namespace {

constexpr uint64_t PICO = 1'000'000'000'000ULL; // one dollar

TEST(NumberFormat, CostsRoundToTheHalfCentAndDropCentsFromAHundred)
{
    struct Case {
        uint64_t picodollars;
        const char* shows;
    };
    // Below a hundred dollars the cent is rounded, half up: 99.994 shows as $99.99, but 99.995
    // reaches 100.00 and so loses its cents. From there on the cents are cut, not rounded: 1234.56
    // shows as $1234. Half a cent is the least that shows as $0.01.
    const Case cases[] = {
        {0, "<$0.01"},
        {4 * PICO / 1000, "<$0.01"},
        {5 * PICO / 1000, "$0.01"},
        {1234 * PICO / 1000, "$1.23"},
        {75 * PICO / 10, "$7.50"},
        {99994 * PICO / 1000, "$99.99"},
        {99995 * PICO / 1000, "$100"},
        {123456 * PICO / 100, "$1234"},
        {UINT64_MAX, "$18446744"},
    };
    for (const Case& c : cases) {
        std::string out = "cost ";
        push_cost_dollars(c.picodollars, out);
        EXPECT_EQ(out, std::string("cost ") + c.shows) << c.picodollars;
    }
}

TEST(NumberFormat, CountsTruncateTheirOneDecimal)
{
    struct Case {
        uint64_t count;
        const char* shows;
    };
    // Digits are cut, so 999'999 stays "999k" and does not become "1.0M". The decimal goes from a
    // hundred units up, and M is the largest unit: five billion is "5000M".
    const Case cases[] = {
        {0, "0"},           {999, "999"},         {1000, "1.0k"},        {1999, "1.9k"},
        {99'999, "99.9k"},  {100'000, "100k"},    {999'999, "999k"},     {1'000'000, "1.0M"},
        {123'456'789, "123M"}, {5'000'000'000, "5000M"}, {UINT64_MAX, "18446744073709M"},
    };
    for (const Case& c : cases) {
        std::string out;
        push_count_compact(c.count, out);
        EXPECT_EQ(out, c.shows) << c.count;
    }
}

TEST(NumberFormat, ShortDurationsStepFromMillisecondsToTenthsToSeconds)
{
    struct Case {
        uint64_t seconds;
        uint32_t nanoseconds;
        const char* shows;
    };
    // Below a tenth of a second whole milliseconds show, below ten seconds one decimal, then whole
    // seconds. Each is cut: 9.999999999 s gives "9.9s", not "10s".
    const Case cases[] = {
        {0, 0, "0ms"},          {0, 99'999'999, "99ms"}, {0, 100'000'000, "0.1s"},
        {9, 999'999'999, "9.9s"}, {10, 0, "10s"},          {3600, 500'000'000, "3600s"},
        {UINT64_MAX, 999'999'999, "18446744073709551615s"},
    };
    for (const Case& c : cases) {
        std::string out;
        push_duration_short(c.seconds, c.nanoseconds, out);
        EXPECT_EQ(out, c.shows) << c.seconds;
    }
}

TEST(NumberFormat, ClockDurationsDropSecondsFromAnHour)
{
    struct Case {
        uint64_t seconds;
        const char* shows;
    };
    // The second field has two digits: 7620 s is 2 hours and 420 s, so "2h 07m". Hours are not
    // turned into days.
    const Case cases[] = {
        {0, "<1s"},       {42, "42s"},       {59, "59s"},        {60, "1m 00s"},   {65, "1m 05s"},
        {3599, "59m 59s"}, {3600, "1h 00m"}, {7620, "2h 07m"}, {360'000, "100h 00m"},
    };
    for (const Case& c : cases) {
        std::string out;
        push_duration_hms(c.seconds, out);
        EXPECT_EQ(out, c.shows) << c.seconds;
    }
}

TEST(NumberFormat, DecimalsAndTheDigitField)
{
    std::string out;
    push_decimal(0, out);
    push_decimal(UINT64_MAX, out);
    EXPECT_EQ(out, "018446744073709551615");

    DigitField field;
    field.fill(' ');
    // The result is the position after the last digit written. From 29 there is room for three
    // digits before the end at 32, so 123456 leaves "123" and the rest is dropped.
    EXPECT_EQ(inline_text_push_decimal(field, 29, 123'456), 32u);
    EXPECT_EQ(std::string(field.data() + 29, 3), "123");
    // A start beyond the end gives the end back, not an error.
    EXPECT_EQ(inline_text_push_decimal(field, 40, 7), 32u);
    EXPECT_EQ(inline_text_push_decimal(field, 0, 42), 2u);
    EXPECT_EQ(std::string(field.data(), 3), "42 ");
}

TEST(NumberFormat, LinesWordAgreesWithTheCount)
{
    EXPECT_EQ(lines_word(false, 1), "line");
    EXPECT_EQ(lines_word(false, 0), "lines");
    EXPECT_EQ(lines_word(false, 2), "lines");
    // Russian picks the form by the last digit, except that 11 to 14 take the form of 5. So 21
    // goes with 1, while 111 goes with 11.
    const std::pair<uint64_t, const char*> russian[] = {
        {1, "строка"}, {2, "строки"}, {5, "строк"},  {11, "строк"},  {12, "строк"},
        {21, "строка"}, {22, "строки"}, {25, "строк"}, {111, "строк"}, {112, "строк"}, {0, "строк"},
    };
    for (const auto& [count, word] : russian)
        EXPECT_EQ(lines_word(true, count), word) << count;
}

} // namespace
} // namespace quarnel::text
