// The price of an exchange's usage at the model's list prices.
#include "accounts/catalog/usage_cost.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel::accounts {
namespace {

TEST(UsageCost, ListPricesPerToken)
{
    ai::Usage usage;
    usage.input = 1000; // 600 read from the cache, 100 written to it, 300 plain
    usage.cache_read = 600;
    usage.cache_write = 100;
    usage.output = 50;
    // $3 / $15 / $0.30 per million tokens.
    const CatalogPrices prices{3'000'000, 15'000'000, 300'000};
    EXPECT_EQ(compute_usage_cost(prices, usage), 300u * 3'000'000 + 100u * 3'000'000 + 600u * 300'000 + 50u * 15'000'000);
    // Without a cached price the reads cost what plain input costs.
    EXPECT_EQ(compute_usage_cost(CatalogPrices{3'000'000, 15'000'000, 0}, usage),
              1000u * 3'000'000 + 50u * 15'000'000);
}

TEST(UsageCost, ReportedCostWinsAndNoPriceIsNone)
{
    ai::Usage usage;
    usage.input = 10;
    usage.output = 10;
    EXPECT_EQ(compute_usage_cost(std::nullopt, usage), std::nullopt);
    EXPECT_EQ(compute_usage_cost(CatalogPrices{}, usage), std::nullopt) << "a row without prices prices nothing";
    usage.cost = 42;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{1, 1, 1}, usage), 42u);
    EXPECT_EQ(compute_usage_cost(std::nullopt, usage), 42u);
}

TEST(UsageCost, Saturates)
{
    ai::Usage usage;
    usage.input = std::numeric_limits<uint64_t>::max() / 2;
    usage.output = std::numeric_limits<uint64_t>::max() / 2;
    EXPECT_EQ(compute_usage_cost(CatalogPrices{3, 15, 1}, usage), std::numeric_limits<uint64_t>::max());
}

} // namespace
} // namespace quarnel::accounts
