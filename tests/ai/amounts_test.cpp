/*
 * Checks the readers that turn amounts, date-times, calendar dates and leading digits into
 * integers. Tables of chosen texts pin down the accepted forms, the limits and the refusals, which
 * come back as an empty optional. Two tests also use Python as an independent reference: they
 * write one input line per case, run a single script over them, and match its output lines to the
 * cases by position. The loops that build the input and those that check the output must therefore
 * keep the same order.
 */
#include "ai/amounts.h"

#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::ai {
namespace {

TEST(MoneyParseDecimal, ReadsDecimalTextsAtTheCallersScale)
{
    struct Case {
        std::string_view text;
        int32_t scale;
        std::optional<int64_t> value;
    };
    // The value is the text times ten to the scale, cut toward zero: "1.5e-1" at 2 is 0.15 * 100 =
    // 15, and "-0.5" at 0 is 0. Results beyond 64 signed bits are refused, as 10^19 is for "1" at
    // 19. "1e2147483647" at 1 makes exponent plus scale pass the 32-bit range; a wrapped sum would
    // turn negative and give 0 instead of a refusal. Literals such as "\xFF" "1" are split because
    // a hex escape would swallow the digit.
    const Case cases[] = {
        {"12.345", 6, 12345000},
        {" -0.5 ", 0, 0},
        {"-1.5", 1, -15},
        {"1e3", 0, 1000},
        {"1.5e-1", 2, 15},
        {"2E+2", -1, 20},
        {"+7", 3, 7000},
        {"5.", 2, 500},
        {".5", 2, 50},
        {"0.0000001", 6, 0},
        {"0.0123", 12, 12'300'000'000},
        {"-0.0000009", 6, 0},
        {"9223372036854775807", 0, 9223372036854775807},
        {"922337203685477580.7", 1, 9223372036854775807},
        {"0e2147483647", 0, 0},
        {"1e-2147483648", 0, 0},
        {"\xC2\xA0\xE2\x80\x83" "42\xE3\x80\x80\n", 0, 42}, // no-break, em and ideographic spaces
        {"", 0, std::nullopt},
        {"  ", 0, std::nullopt},
        {"-", 0, std::nullopt},
        {"+", 0, std::nullopt},
        {".", 0, std::nullopt},
        {"e5", 0, std::nullopt},
        {"1e", 0, std::nullopt},
        {"1e+", 0, std::nullopt},
        {"1.2.3", 0, std::nullopt},
        {"1,5", 0, std::nullopt},
        {"0x10", 0, std::nullopt},
        {"1\xD9\xA3", 0, std::nullopt}, // an Arabic-Indic digit
        {"9223372036854775808", 0, std::nullopt},
        {"1e19", 0, std::nullopt},
        {"1", 19, std::nullopt},
        {"1e2147483648", 0, std::nullopt},
        {"1e2147483647", 1, std::nullopt},
        {"--1", 0, std::nullopt},
        {"1 2", 0, std::nullopt},
        {"\xFF" "1", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(money_parse_decimal(c.text, c.scale), c.value) << "'" << c.text << "' at " << c.scale;
}

TEST(MoneyParseDecimal, AgreesWithPythonsDecimalCutTowardZero)
{
    const std::string texts[] = {"0.1",     "123.456789",   "-98.7654321", "1.5e-3", "7E4",       "0.000000000001",
                                 "-2.5e-7", "3.14159e2",    "100",         ".25",    "-4.",       "12345678.9e-5",
                                 "6.02e-9", "0.999999999", "-0.05",        "1e-12",  "42.4242e1", "5e+0"};
    const int32_t scales[] = {0, 1, 3, 6, 9, 12, -3};
    std::string input;
    // This makes 18 * 7 = 126 lines. The texts must hold no blanks, since the script splits a line
    // into exactly two parts.
    for (const std::string& t : texts)
        for (int32_t s : scales)
            input += t + " " + std::to_string(s) + "\n";
    // The precision of 200 digits keeps scaleb from rounding before the cut, and ROUND_DOWN cuts
    // toward zero: -98.7654321 at 3 gives -98765.
    const std::vector<std::string> lines = test::python_lines(
        "import sys, decimal\n"
        "decimal.getcontext().prec = 200\n"
        "for line in sys.stdin:\n"
        "    t, s = line.split()\n"
        "    print(int((decimal.Decimal(t).scaleb(int(s))).to_integral_value(rounding=decimal.ROUND_DOWN)))\n",
        input);
    size_t n = 0;
    for (const std::string& t : texts)
        for (int32_t s : scales) {
            // Stops the test before an index past the end if the script printed fewer lines than
            // expected.
            ASSERT_LT(n, lines.size());
            EXPECT_EQ(money_parse_decimal(t, s), std::stoll(lines[n])) << t << " at " << s;
            ++n;
        }
}

TEST(DatetimeParse, ReadsDateTimesAsUtcSeconds)
{
    struct Case {
        std::string_view text;
        std::optional<int64_t> seconds;
    };
    // What follows the seconds does not change the result, so the fraction with Z and the +02:00
    // both give 1709209805. Fields are checked against fixed ranges, not against the month: day 31
    // passes in February and rolls over into March, day 32 is refused; second 60 rolls into the
    // next minute, 61 is refused. Times before 1970 are refused.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T12:30:05.123Z", 1709209805},
        {"2024-02-29T12:30:05+02:00", 1709209805},
        {"2025-01-01T00:00:00Z", 1735689600},
        {" 2025-01-01T00:00:00Z\n", 1735689600},
        {"2023-02-31T00:00:00Z", 1677801600}, // 2023-03-03
        {"2024-01-01T23:59:60Z", 1704153600}, // 2024-01-02
        {"+2024-+01-+01T+00:+00:00", 1704067200},
        {"2024-01-01T00:00:00", 1704067200},
        {"2024-01-01T00:00:00junk", 1704067200},
        {"2024-01-01 00:00:00", std::nullopt},
        {"2024-01-01t00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-01-00T00:00:00Z", std::nullopt},
        {"2024-01-32T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:60:00Z", std::nullopt},
        {"2024-01-01T00:00:61Z", std::nullopt},
        {"2024-01-01T00:00", std::nullopt},
        {"2024-01-01T00:00:Z", std::nullopt},
        {"2024-01-01-05T00:00:00Z", std::nullopt},
        {"-2024-01-01T00:00:00Z", std::nullopt},
        {"2024-01T00:00:00Z", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"99999999999999999999-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(datetime_parse_rfc3339(c.text), c.seconds) << c.text;
}

TEST(DaysFromCivil, CountsDaysFromTheEpochLikePython)
{
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 2000-01-01 is day 10957; 31 days of January and 29 of February lead to 11017, so the leap
    // day is counted.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);

    std::string input;
    std::vector<std::tuple<int64_t, uint32_t, uint32_t>> dates;
    // The years surround the leap rules: 1900 and 2100 are common years, 1600, 2000 and 2400 are
    // leap years, and 1 and 9999 are the ends of Python's date range. Days 1 and 28 exist in every
    // month, so Python accepts each date.
    for (int64_t year : {1, 4, 100, 399, 400, 1600, 1899, 1900, 1969, 1970, 1999, 2000, 2024, 2100, 2400, 9999})
        for (uint32_t month : {1u, 2u, 3u, 7u, 12u})
            for (uint32_t day : {1u, 28u}) {
                dates.emplace_back(year, month, day);
                input += std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) + "\n";
            }
    // Python's ordinals count from year 1, so subtracting the ordinal of 1970-01-01 moves day 0 to
    // the epoch.
    const std::vector<std::string> lines = test::python_lines(
        "import sys, datetime\n"
        "epoch = datetime.date(1970, 1, 1).toordinal()\n"
        "for line in sys.stdin:\n"
        "    y, m, d = map(int, line.split())\n"
        "    print(datetime.date(y, m, d).toordinal() - epoch)\n",
        input);
    ASSERT_EQ(lines.size(), dates.size());
    for (size_t i = 0; i < dates.size(); ++i) {
        auto [y, m, d] = dates[i];
        EXPECT_EQ(days_from_civil(y, m, d), std::stoll(lines[i])) << y << "-" << m << "-" << d;
    }
}

TEST(DigitPrefix, CountsLeadingDigitsAndWhatFollows)
{
    // The second member tells whether anything follows the digits. The parentheses around the
    // braced value keep the macro from splitting its argument at the comma.
    EXPECT_EQ(digit_prefix_length("05Z"), (DigitPrefix{2, true}));
    EXPECT_EQ(digit_prefix_length("123"), (DigitPrefix{3, false}));
    EXPECT_EQ(digit_prefix_length("Z"), (DigitPrefix{0, true}));
    EXPECT_EQ(digit_prefix_length(""), (DigitPrefix{0, false}));
}

} // namespace
} // namespace quarnel::ai
