#include "ai/usage.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::ai {
namespace {

constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();

TEST(UsageSum, CountersSaturateInsteadOfWrapping)
{
    Usage total{.input = MAX - 1, .output = 5, .cache_read = MAX, .cost = MAX - 2};
    usage_add(total, Usage{.input = 10, .output = 6, .cache_read = 1, .cost = 5});
    EXPECT_EQ(total.input, MAX);
    EXPECT_EQ(total.output, 11u);
    EXPECT_EQ(total.cache_read, MAX);
    EXPECT_EQ(total.cost, MAX);
    EXPECT_FALSE(total.cost_partial);
}

TEST(UsageSum, ACostKnownOnOneSideOnlyMarksTheSumPartial)
{
    struct Case {
        const char* what;
        Usage total;
        Usage more;
        std::optional<uint64_t> cost;
        bool partial;
    };
    const Case cases[] = {
        {"both priced", {.cost = 3}, {.cost = 4}, 7, false},
        {"neither priced", {}, {}, std::nullopt, false},
        {"only the first", {.cost = 3}, {}, 3, true},
        {"only the second", {}, {.cost = 4}, 4, true},
        {"web searches without a price", {.cost = 3}, {.web_search_requests = 1, .cost = std::nullopt}, 3, true},
        {"a partial part", {.cost = 3}, {.cost = 1, .cost_partial = true}, 4, true},
    };
    for (const Case& c : cases) {
        Usage total = c.total;
        usage_add(total, c.more);
        EXPECT_EQ(total.cost, c.cost) << c.what;
        EXPECT_EQ(total.cost_partial, c.partial) << c.what;
    }
}

} // namespace
} // namespace quarnel::ai
