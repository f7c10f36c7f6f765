// The one price of a request's usage.
#include "accounts/catalog/usage_cost.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::accounts {
namespace {

constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
const CatalogPrices THREE_DOLLARS{3'000'000, 0, 0}; // $3 per million input tokens, nothing else

ai::Usage cached_million()
{
    ai::Usage usage;
    usage.input = 1'000'000;
    usage.cache_read = 400'000;
    return usage;
}

TEST(UsageCost, CacheReadsWithoutTheirOwnPriceCostATenthOfInput)
{
    EXPECT_EQ(compute_usage_cost(THREE_DOLLARS, "openai", cached_million()), 1'920'000'000'000ull) << "$1.92";
    // With a cache-read price, reads cost that; output is priced on its own.
    ai::Usage usage = cached_million();
    usage.output = 50;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{3'000'000, 15'000'000, 300'000}, "openai", usage),
              600'000ull * 3'000'000 + 400'000ull * 300'000 + 50ull * 15'000'000);
}

TEST(UsageCost, AnthropicAndKimiPayTheirCacheWrites)
{
    ai::Usage usage = cached_million();
    usage.cache_write = 100'000;
    usage.cache_write_1h = 20'000;
    const uint64_t base = 1'920'000'000'000ull;
    const uint64_t surcharge = 20'000ull * 3'000'000 + 80'000ull * 3'000'000 / 4;
    ASSERT_EQ(surcharge, 120'000'000'000ull);
    struct Case {
        const char* provider;
        uint64_t cost;
    };
    for (const Case& c : {Case{"anthropic", base + surcharge}, Case{"anthropic/work", base + surcharge},
                          Case{"kimi", base + surcharge}, Case{"Anthropic", base}, Case{"openai", base},
                          Case{"", base}})
        EXPECT_EQ(compute_usage_cost(THREE_DOLLARS, c.provider, usage), c.cost) << c.provider;
}

TEST(UsageCost, CacheWritesCountOnlyUpToTheUncachedInput)
{
    ai::Usage usage;
    usage.input = 1000;
    usage.cache_read = 900;
    usage.cache_write = 5000; // more than the 100 uncached tokens
    usage.cache_write_1h = 5000;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{10, 0, 1}, "anthropic", usage), 100u * 10 + 900u * 1 + 100u * 10);
}

TEST(UsageCost, ReportedCostWinsAndAddedCostIsAdded)
{
    ai::Usage usage;
    usage.input = 10;
    usage.output = 10;
    EXPECT_EQ(compute_usage_cost(std::nullopt, "openai", usage), std::nullopt);
    EXPECT_EQ(compute_usage_cost(CatalogPrices{}, "openai", usage), std::nullopt) << "a row without prices prices nothing";
    usage.cost = 42; // the request's own added cost, say its web searches
    EXPECT_EQ(compute_usage_cost(CatalogPrices{1, 1, 1}, "openai", usage), 10u + 10u + 42u);
    EXPECT_EQ(compute_usage_cost(CatalogPrices{}, "openai", usage), std::nullopt) << "unpriced even with an added cost";
    usage.billed = 0;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{1, 1, 1}, "openai", usage), 0u) << "a reported 0 is the cost";
    EXPECT_EQ(compute_usage_cost(std::nullopt, "openai", usage), 0u);
}

TEST(UsageCost, Saturates)
{
    ai::Usage usage;
    usage.input = MAX / 2;
    usage.output = MAX / 2;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{3, 15, 1}, "openai", usage), MAX);
    usage.cost = 5;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{3, 15, 1}, "openai", usage), MAX) << "stays at the top";
    // A product past the top is not divided back into a plausible sum (cache reads at a tenth of
    // the input price).
    ai::Usage reads;
    reads.input = MAX / 2;
    reads.cache_read = MAX / 2;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{3, 15, 0}, "openai", reads), MAX);
}

} // namespace
} // namespace quarnel::accounts
