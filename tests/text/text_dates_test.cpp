#include "text/dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quarnel::text {
namespace {

constexpr uint64_t JAN_15_2024 = 1705276800;

TEST(TextDates, CalendarDatesReadAsMidnightUtc)
{
    struct Case {
        std::string_view text;
        std::optional<uint64_t> seconds;
    };
    const Case cases[] = {
        {"2024-01-15", JAN_15_2024},
        {"  2024-01-15", JAN_15_2024},          // the year is trimmed
        {"2024- 01-15", std::nullopt},          // the month is not
        {"2024-01-5", std::nullopt},            // a one-byte day
        {"2024-1-05", 1704412800},              // 5 January 2024
        {"2024-00-10", std::nullopt},
        {"2024-13-10", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"2024-01-32", std::nullopt},
        {"2023-02-31", 1677801600},             // rolls over into 3 March 2023
        {"1969-12-31", std::nullopt},           // before the epoch
        {"1970-01-01", 0},
        {"2024-05-13T08:00:00Z", 1715558400},   // a full timestamp reads as its date
        {"+2024-01-15", JAN_15_2024},
        {"-2024-01-15", std::nullopt},          // the split takes the leading dash as the first
        {"2024-01", std::nullopt},
        {"x-01-15", std::nullopt},
        {"2024-01-1é", std::nullopt},           // the second day byte starts a character that goes on
        {"9223372036854775807-12-31", std::nullopt}, // overflow is no date, not a wrapped one
        {"99999999999999-12-31", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(date_parse_ymd(c.text), c.seconds) << c.text;
}

TEST(TextDates, TimestampsAddTheTimeOfDayUnchecked)
{
    struct Case {
        std::string_view text;
        std::optional<uint64_t> seconds;
    };
    const Case cases[] = {
        {"2024-01-15T10:20:30Z", JAN_15_2024 + 10 * 3600 + 20 * 60 + 30},
        {"2024-01-15T10:20:30ZZ", JAN_15_2024 + 10 * 3600 + 20 * 60 + 30},
        {"2024-01-15T10:20:30.5+02:00", JAN_15_2024 + 10 * 3600 + 20 * 60 + 30},
        {"2024-01-15 10:20:30Z", std::nullopt},
        {"2024-01-15T10:20", std::nullopt},
        {"2024-01-15T25:61:99Z", JAN_15_2024 + 25 * 3600 + 61 * 60 + 99},
        {"2024-01-15T10:20:3", std::nullopt},
        // An hour count whose seconds pass 64 bits would wrap to an early date: it is none.
        {"2024-01-15T18446744073709551615:00:00Z", std::nullopt},
        {"2024-01-15T5124095576030431:00:00Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timestamp_parse_iso(c.text), c.seconds) << c.text;
}

// The day-count inverse agrees with the reader over leap days, century rules and negative times.
TEST(TextDates, CivilDatesInvertTheReader)
{
    struct Case {
        std::string_view text;
        CivilDate date;
    };
    const Case cases[] = {
        {"1970-01-01", {1970, 1, 1}}, {"2000-02-29", {2000, 2, 29}}, {"1900-03-01", {1900, 3, 1}},
        {"2100-02-28", {2100, 2, 28}}, {"2024-12-31", {2024, 12, 31}}, {"2400-02-29", {2400, 2, 29}},
    };
    for (const Case& c : cases) {
        const std::optional<uint64_t> seconds = date_parse_ymd(c.text);
        if (c.date.year < 1970) {
            EXPECT_FALSE(seconds);
            continue;
        }
        ASSERT_TRUE(seconds) << c.text;
        EXPECT_EQ(civil_from_time(static_cast<int64_t>(*seconds) + 86399), c.date) << c.text;
    }
    EXPECT_EQ(civil_from_time(-1), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(floor_div(-1, 86400), -1);
}

TEST(TextDates, CompactUtcStampsOfFileNames)
{
    EXPECT_EQ(utc_stamp_compact(0), "19700101-000000");
    EXPECT_EQ(utc_stamp_compact(1'766'172'645), "20251219-193045");
    EXPECT_EQ(utc_stamp_compact(-1), "19691231-235959");
}

} // namespace
} // namespace quarnel::text
