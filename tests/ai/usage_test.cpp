/*
 * Checks the three operations on usage records. usage_add sums two records, usage_merge_max keeps
 * the larger value field by field, and usage_counter_read takes one counter from JSON. The first
 * two change their first argument in place. In both, an absent cost or billed amount stays
 * distinct from an amount of 0.
 */
#include "ai/usage.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::ai {
namespace {

constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();

TEST(UsageSum, CountersSaturateInsteadOfWrapping)
{
    Usage total{.input = MAX - 1, .output = 5, .reasoning = MAX, .cache_read = MAX, .cache_write = 1,
                .cache_write_5m = MAX - 3, .cache_write_1h = 2, .web_search_requests = MAX, .cost = MAX - 2,
                .billed = MAX};
    // Plain addition would wrap: MAX - 1 + 10 comes to 8 and the cost MAX - 2 + 5 to 2. Output, 5
    // + 6 = 11, shows that sums which fit are left exact.
    usage_add(total, Usage{.input = 10, .output = 6, .reasoning = 1, .cache_read = 1, .cache_write = 2,
                           .cache_write_5m = 4, .cache_write_1h = 3, .web_search_requests = 1, .cost = 5, .billed = 1});
    EXPECT_EQ(total, (Usage{.input = MAX, .output = 11, .reasoning = MAX, .cache_read = MAX, .cache_write = 3,
                            .cache_write_5m = MAX, .cache_write_1h = 5, .web_search_requests = MAX, .cost = MAX,
                            .billed = MAX}));

    Usage edge{.input = MAX - 1};
    usage_add(edge, Usage{.input = 5});
    EXPECT_EQ(edge.input, MAX);
}

TEST(UsageSum, AmountsAndThePartialCostMark)
{
    struct Case {
        const char* what;
        Usage total;
        Usage more;
        std::optional<uint64_t> cost;
        std::optional<uint64_t> billed;
        bool partial;
    };
    // The mark means that the summed cost leaves something out. It is set when one side has
    // searches but no cost and the other side has a cost, whichever comes first: 3 unpriced
    // searches plus a cost of 10 give 10, marked. An unpriced side without searches sets nothing,
    // and a mark already on a part is carried over.
    const Case cases[] = {
        {"both priced", {.cost = 3}, {.cost = 4}, 7, std::nullopt, false},
        {"neither priced", {}, {}, std::nullopt, std::nullopt, false},
        {"only the first priced", {.cost = 3}, {}, 3, std::nullopt, false},
        {"only the second priced", {}, {.cost = 4}, 4, std::nullopt, false},
        {"billed on one side", {.billed = 7}, {}, std::nullopt, 7, false},
        {"billed on both", {.billed = 7}, {.billed = 2}, std::nullopt, 9, false},
        {"unpriced searches first", {.web_search_requests = 3}, {.cost = 10}, 10, std::nullopt, true},
        {"unpriced searches second", {.cost = 3}, {.web_search_requests = 1}, 3, std::nullopt, true},
        {"priced searches", {.web_search_requests = 2, .cost = 1}, {.cost = 3}, 4, std::nullopt, false},
        {"a partial part", {.cost = 3}, {.cost = 1, .cost_partial = true}, 4, std::nullopt, true},
    };
    for (const Case& c : cases) {
        Usage total = c.total;
        usage_add(total, c.more);
        EXPECT_EQ(total.cost, c.cost) << c.what;
        EXPECT_EQ(total.billed, c.billed) << c.what;
        EXPECT_EQ(total.cost_partial, c.partial) << c.what;
    }
}

TEST(UsageSum, ReasoningReportedIsKeptFromEitherSide)
{
    Usage total;
    // The flag tells a reported 0 from no report at all. Adding a record without it must not clear
    // it.
    usage_add(total, Usage{.reasoning = 0, .reasoning_reported = true});
    usage_add(total, Usage{.output = 1});
    EXPECT_TRUE(total.reasoning_reported);
}

TEST(UsageMerge, KeepsTheLargerValueOfEveryField)
{
    Usage into{.input = 5, .output = 120, .reasoning = 1, .cache_read = 9, .cost_partial = true};
    // Values are not summed here: inputs 5 and 7 give 7, not 12. Each side holds some of the
    // larger values, so copying either record whole would fail. The two flags come from different
    // sides and both stay set.
    usage_merge_max(into, Usage{.input = 7, .output = 80, .cache_write = 4, .cache_write_1h = 2,
                                .web_search_requests = 1, .cost = 0, .reasoning_reported = true});
    EXPECT_EQ(into, (Usage{.input = 7, .output = 120, .reasoning = 1, .cache_read = 9, .cache_write = 4,
                           .cache_write_1h = 2, .web_search_requests = 1, .cost = 0, .reasoning_reported = true,
                           .cost_partial = true}));

    struct Case {
        std::optional<uint64_t> a, b, merged;
    };
    // An absent amount gives way to any present one, even 0. The pairs 5, 9 and 9, 5 show that the
    // order does not matter.
    const Case amounts[] = {
        {std::nullopt, std::nullopt, std::nullopt}, {std::nullopt, 0, 0}, {5, std::nullopt, 5}, {5, 9, 9}, {9, 5, 9}};
    for (const Case& c : amounts) {
        Usage cost{.cost = c.a, .billed = c.a};
        usage_merge_max(cost, Usage{.cost = c.b, .billed = c.b});
        EXPECT_EQ(cost.cost, c.merged);
        EXPECT_EQ(cost.billed, c.merged);
    }
}

TEST(UsageCounter, ReadsIntegersAndNullAndRefusesTheRest)
{
    struct Case {
        std::string_view json;
        std::optional<uint64_t> value;
    };
    // Null and negative numbers read as 0. The largest accepted value is that of a signed 64-bit
    // integer, although the result is unsigned, and one more is refused. "12.0" and "1e3" are
    // refused for their form, even though their values are whole.
    const Case cases[] = {
        {"null", 0},           {" \n12", 12},    {"-5", 0},         {"0", 0},
        {"9223372036854775807", 9223372036854775807}, {"12.0", std::nullopt}, {"1e3", std::nullopt},
        {"\"12\"", std::nullopt}, {"nul", std::nullopt}, {"nan", std::nullopt}, {"true", std::nullopt},
        {"9223372036854775808", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        json::JsonReader reader(c.json);
        const json::JsonResult<uint64_t> got = usage_counter_read(reader);
        // Tests whether a value is expected, not whether it is nonzero, so the cases that expect 0
        // take this branch too.
        if (c.value)
            EXPECT_EQ(got, *c.value) << c.json;
        else
            EXPECT_FALSE(got) << c.json;
    }
}

} // namespace
} // namespace quarnel::ai
