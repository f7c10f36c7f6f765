/*
 * Pins the running usage record and the texts made from such figures: cost totals that restart on
 * a model switch, cent rounding, suggestion order and a side answer's stats line. Costs are whole
 * picodollars in uint64_t, so the checks reach the top of that range. Steps within a test build on
 * one another because they reuse one record.
 */
#include "app/limits/live_usage.h"
#include "text/number_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace quarnel::app {
namespace {

TEST(LiveUsage, CostsInPicodollars)
{
    struct Case {
        uint64_t cost;
        const char* text;
    };
    // Rounding is to the nearest cent: 5'000'000'000 is half a cent and rounds up, one less does
    // not. $99.996 rounds to $100, and from there on no cents are shown.
    const Case cases[] = {
        {0, "<$0.01"},
        {4'999'999'999, "<$0.01"},
        {5'000'000'000, "$0.01"},
        {123 * PICO_PER_CENT, "$1.23"},
        {9'999 * PICO_PER_CENT + 6'000'000'000, "$100"},
        {UINT64_MAX, "$18446744"},
    };
    for (const Case& c : cases) {
        std::string out;
        text::push_cost_dollars(c.cost, out);
        EXPECT_EQ(out, c.text) << c.cost;
    }
}

TEST(LiveUsage, AddSwitchAndSaturate)
{
    LiveUsage live;
    ai::Usage u;
    u.input = 100;
    u.output = 20;
    u.cost = 3 * PICO_PER_CENT;
    live_usage_add(live, "m", "openai", u);
    EXPECT_EQ(live.cost, 3 * PICO_PER_CENT);
    EXPECT_TRUE(live.cost_known);
    EXPECT_EQ(live.usage.input, 100u);
    EXPECT_FALSE(live.usage.cost) << "the cost went to the record's cost";

    ai::Usage billed;
    // The record already holds three cents, so a plain uint64_t sum would wrap to a small cost
    // here.
    billed.billed = UINT64_MAX;
    live_usage_add(live, "m", "openai", billed);
    EXPECT_EQ(live.cost, UINT64_MAX) << "saturating";

    // Cleared so that the check below proves the switch itself sets it; the added usage is empty.
    live.changed = false;
    live_usage_add(live, "n", "openai", ai::Usage{});
    EXPECT_TRUE(live.changed) << "a switch away from a record with tokens";
    EXPECT_EQ(live.cost, 0u);
    EXPECT_FALSE(live.cost_known);
    EXPECT_EQ(live.model, "n");

    // With a price row the exchange is priced.
    live.prices = accounts::CatalogPrices{1'000'000, 2'000'000, 0};
    ai::Usage plain;
    plain.input = 10;
    plain.output = 10;
    live_usage_add(live, "n", "openai", plain);
    EXPECT_TRUE(live.cost_known);
    EXPECT_GT(live.cost, 0u);
}

TEST(LiveUsage, StarsAndStatsLine)
{
    std::vector<StarredSuggestion> items = {{1, "one"}, {3, "three"}, {1, "one again"}, {2, "two"}};
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    // The three-way result becomes the less-than that the sort needs. More stars come first, and
    // the two one-star items keep their listed order, 0 before 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return suggestion_star_order(items, a, b) < 0; });
    EXPECT_EQ(order, (std::vector<size_t>{1, 3, 0, 2}));

    SideAnswerStats s;
    s.input = 12'345;
    s.cached = 10'000;
    s.output = 420;
    s.cost = 4 * PICO_PER_CENT;
    // Tenths are cut, not rounded: 3.456 s reads 3.4 s. The cached share is 10'000 of 12'345, 81%.
    s.elapsed_ms = 3'456;
    EXPECT_EQ(side_answer_stats_line(s), "input 12.3k, 81% cached · answer 420 · ~$0.04 · 3.4 s");
    s.cost = 1;
    s.cached = 0;
    s.end = SideAnswerEnd::WantedTool;
    // The tool name carries an escape byte that must not reach the terminal line, so only the two
    // ends of the text are pinned.
    s.tool = "bash\x1b[2J";
    const std::string line = side_answer_stats_line(s);
    EXPECT_TRUE(line.starts_with("input 12.3k · answer 420 · <$0.01 · 3.4 s · it wanted to run bash")) << line;
    EXPECT_TRUE(line.ends_with(": a side question only reads")) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    s.end = SideAnswerEnd::Cut;
    s.cost.reset();
    EXPECT_EQ(side_answer_stats_line(s), "input 12.3k · answer 420 · 3.4 s · cut at its length");
}

} // namespace
} // namespace quarnel::app
