// Five-field cron texts compiled into the values each field allows.
#include "agent/planning/schedule_cron.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(ScheduleCron, FieldsListsRangesStepsAndNames)
{
    const auto every = schedule_cron_compile("* * * * *");
    ASSERT_TRUE(every);
    EXPECT_EQ(every->minutes, (uint64_t{1} << 60) - 1);
    EXPECT_EQ(every->hours, (1u << 24) - 1);
    EXPECT_EQ(every->days, ((1u << 31) - 1) << 1);
    EXPECT_EQ(every->months, ((1u << 12) - 1) << 1);
    EXPECT_EQ(every->weekdays, 0x7f);

    const auto spec = schedule_cron_compile("  */15 9-17/4 1,15 Jan-mar SUN,7\t");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->minutes, (uint64_t{1} << 0) | (uint64_t{1} << 15) | (uint64_t{1} << 30) | (uint64_t{1} << 45));
    EXPECT_EQ(spec->hours, (1u << 9) | (1u << 13) | (1u << 17));
    EXPECT_EQ(spec->days, (1u << 1) | (1u << 15));
    EXPECT_EQ(spec->months, (1u << 1) | (1u << 2) | (1u << 3));
    EXPECT_EQ(spec->weekdays, 1); // Sunday, named and as 7
    EXPECT_EQ(schedule_cron_compile("5/20 * * * *")->minutes,
              (uint64_t{1} << 5) | (uint64_t{1} << 25) | (uint64_t{1} << 45));
}

TEST(ScheduleCron, RefusesWhatIsNotFiveFields)
{
    for (const char* text : {"", "* * * *", "* * * * * *", "60 * * * *", "* 24 * * *", "* * 0 * *", "* * * 13 *",
                             "* * * * 8", "5-1 * * * *", "*/0 * * * *", "1,,2 * * * *", "x * * * *", "-1 * * * *",
                             "* * * foo *", "1- * * * *"})
        EXPECT_FALSE(schedule_cron_compile(text)) << text;
}

} // namespace
} // namespace quarnel::agent
