/*
 * Checks the line that closes a turn with its counts and cost, and the running cost estimate
 * behind such a figure. The first group renders a signature and compares its text, which depends
 * on the state's width. The second group feeds exchanges into a CostEstimate one by one: a cost
 * that comes with the exchange is added as it is, otherwise the tokens are priced by the row of
 * their model and account, or kept there until a price is known.
 */
#include "transcript/turn_signature_line.h"

#include <gtest/gtest.h>

#include "agent/turn_signature.h"
#include "app/stream_state.h"
#include "tests/transcript/stream_test_support.h"

namespace quarnel::transcript {
namespace {

// Costs are whole numbers of 10^-12 dollars, so half a cent is exactly 5'000'000'000. Multiplying
// before dividing still fits 64 bits for the amounts used here.
constexpr uint64_t DOLLAR = 1'000'000'000'000ULL;

// A baseline whose duration of 800 ms and single request are too small to be shown; cases raise
// only the fields they need.
agent::TurnSignature one_request()
{
    agent::TurnSignature stats;
    stats.models.push_back({"test-model", false, false, std::nullopt});
    stats.duration_ms = 800;
    stats.input = 12;
    stats.output = 3;
    stats.requests = 1;
    return stats;
}

std::string render(const app::AppState& state, const agent::TurnSignature& stats, uint64_t cache_read = 0)
{
    std::string out;
    usage_counters_render(out, state, stats, cache_read, false, 0);
    return out;
}

TEST(UsageCounters, AShortTurnShowsOnlyItsCounts)
{
    const app::AppState state = marked_stream_state(100);
    EXPECT_EQ(render(state, one_request()), "test-model \xc2\xb7 input 12 \xc2\xb7 answer 3");
}

TEST(UsageCounters, CountsAreCompactAndCountedWordsFollow)
{
    const app::AppState state = marked_stream_state(200);
    agent::TurnSignature stats = one_request();
    stats.input = 1'234'567;
    stats.output = 999;
    stats.requests = 2;
    stats.calls = {{"read", 1}};
    stats.edits = 1;
    // 617'283 of 1'234'567 is 49.99996%, so the 49 shows that the share is cut, not rounded. The
    // words don't follow the number: one call still reads "1 calls".
    EXPECT_EQ(render(state, stats, 617'283),
              "test-model \xc2\xb7 input 1.2M \xc2\xb7 answer 999 \xc2\xb7 cache 49% \xc2\xb7 2 req \xc2\xb7 "
              "1 calls \xc2\xb7 1 edits");
}

TEST(UsageCounters, CostsRoundAtHalfACent)
{
    const app::AppState state = marked_stream_state(200);
    agent::TurnSignature stats = one_request();
    stats.cost = DOLLAR / 200; // $0.005
    EXPECT_NE(render(state, stats).find("~$0.01"), std::string::npos);
    stats.cost = DOLLAR * 49 / 10'000; // $0.0049
    EXPECT_NE(render(state, stats).find("~<$0.01"), std::string::npos);
    stats.cost = DOLLAR * 123'456 / 1000; // $123.456
    EXPECT_NE(render(state, stats).find("~$123"), std::string::npos);
    // The search for "~$123" would also match "~$123.46", so this line proves that the cents are
    // gone.
    EXPECT_EQ(render(state, stats).find("~$123."), std::string::npos);
}

TEST(UsageCounters, ANarrowTerminalGetsTheShortForm)
{
    const app::AppState state = marked_stream_state(40);
    agent::TurnSignature stats = one_request();
    stats.models = {{"a-rather-long-model-name", false, false, std::nullopt},
                    {"another-long-model-name", true, false, std::nullopt}};
    // Comparing with the formatter's own output keeps the short form's wording out of this test.
    EXPECT_EQ(render(state, stats), agent::turn_signature_format(stats));
}

TEST(CostEstimate, AReportedCostIsAddedAndEndsTheStep)
{
    app::CostEstimate estimate;
    turn_cost_accumulate(estimate, {"m@a", nullptr, 5 * DOLLAR, false});
    EXPECT_TRUE(estimate.has_cost);
    EXPECT_EQ(estimate.total, 5 * DOLLAR);
    EXPECT_TRUE(estimate.price_rows.empty());
}

TEST(CostEstimate, ACostCarriedInsideTheUsageIsNeverPricedTwice)
{
    app::CostEstimate estimate;
    ai::Usage usage;
    usage.input = 1000;
    usage.output = 1000;
    usage.cost = 2 * DOLLAR;
    // A row with a price for the pair: the carried cost wins and the tokens are not priced again.
    estimate.price_rows.push_back({"m", "a", accounts::CatalogPrices{DOLLAR, DOLLAR, 0}, false, false, {}});
    turn_cost_accumulate(estimate, {"m@a", &usage, std::nullopt, false});
    EXPECT_EQ(estimate.total, 2 * DOLLAR);
    EXPECT_TRUE(estimate.has_cost);
    EXPECT_EQ(estimate.price_rows[0].kept, ai::Usage{});
}

TEST(CostEstimate, AReferenceWithoutAnAccountMakesTheEstimatePartial)
{
    app::CostEstimate estimate;
    ai::Usage usage;
    usage.input = 10;
    // Without an "@" there is no account to look up a price for, so nothing is added and the total
    // stays at 0.
    turn_cost_accumulate(estimate, {"m", &usage, std::nullopt, false});
    EXPECT_TRUE(estimate.partial);
    EXPECT_EQ(estimate.total, 0u);
    EXPECT_FALSE(estimate.has_cost);
}

TEST(CostEstimate, UsageWaitsOnItsRowUntilAPriceIsKnown)
{
    app::CostEstimate estimate;
    ai::Usage usage;
    usage.input = 10;
    usage.output = 4;
    turn_cost_accumulate(estimate, {"m@a", &usage, std::nullopt, false});
    // The same pair again must join the existing row: 10 + 10 gives 20 input tokens on one row,
    // not two rows of 10.
    turn_cost_accumulate(estimate, {"m@a", &usage, std::nullopt, false});
    ASSERT_EQ(estimate.price_rows.size(), 1u);
    EXPECT_EQ(estimate.price_rows[0].kept.input, 20u);
    EXPECT_TRUE(estimate.cache_valid);
    // A priced row prices the exchange.
    estimate.price_rows[0].price = accounts::CatalogPrices{1'000'000, 2'000'000, 0};
    // Only this exchange is priced: 10 * 1'000'000 + 4 * 2'000'000 = 18'000'000. The 20 input
    // tokens kept earlier are not added to the total by this call.
    turn_cost_accumulate(estimate, {"m@a", &usage, std::nullopt, false});
    EXPECT_TRUE(estimate.has_cost);
    EXPECT_EQ(estimate.total, 10 * 1'000'000u + 4 * 2'000'000u);
    // A row without a price makes the estimate partial.
    app::CostEstimate other;
    other.price_rows.push_back({"m", "b", std::nullopt, true, false, {}});
    turn_cost_accumulate(other, {"m@b", &usage, std::nullopt, false});
    EXPECT_TRUE(other.partial);
}

TEST(CostEstimate, APartialExchangeSetsBothFlags)
{
    app::CostEstimate estimate;
    ai::Usage usage;
    // A web search alone, with no tokens, is enough to make the exchange partial.
    usage.web_search_requests = 1;
    turn_cost_accumulate(estimate, {"m@a", &usage, std::nullopt, false});
    EXPECT_TRUE(estimate.partial);
    EXPECT_TRUE(estimate.partial_seen);
}

} // namespace
} // namespace quarnel::transcript
