#include "accounts/catalog/usage_cost.h"

#include <limits>

namespace quarnel::accounts {

namespace {

// Prices are millionths of a dollar per million tokens: a picodollar per token.
uint64_t saturating_times(uint64_t tokens, uint64_t price)
{
    if (price != 0 && tokens > std::numeric_limits<uint64_t>::max() / price)
        return std::numeric_limits<uint64_t>::max();
    return tokens * price;
}

} // namespace

std::optional<uint64_t> compute_usage_cost(const std::optional<CatalogPrices>& prices, const ai::Usage& usage)
{
    if (usage.cost)
        return usage.cost;
    if (!prices || prices->input + prices->output == 0)
        return std::nullopt;
    const uint64_t cached_input = ai::saturating_add(usage.cache_read, usage.cache_write);
    const uint64_t uncached = usage.input > cached_input ? usage.input - cached_input : 0;
    const uint64_t read_price = prices->cached != 0 ? prices->cached : prices->input;
    uint64_t cost = saturating_times(uncached, prices->input);
    cost = ai::saturating_add(cost, saturating_times(usage.cache_write, prices->input));
    cost = ai::saturating_add(cost, saturating_times(usage.cache_read, read_price));
    cost = ai::saturating_add(cost, saturating_times(usage.output, prices->output));
    return cost;
}

} // namespace quarnel::accounts
