/*
 * Prices one request's usage in picodollars. A bill from the provider is handed back as it is, and
 * a missing or zero price row gives no answer. Otherwise uncached input, cache reads, cache-write
 * surcharge and output are priced apart and added up. Products and sums stop at the top of
 * uint64_t, so a huge count cannot wrap round into a small price.
 */
#include "accounts/catalog/usage_cost.h"

#include <algorithm>
#include <limits>

namespace quarnel::accounts {

namespace {

uint64_t saturating_times(uint64_t tokens, uint64_t price)
{
    // Dividing the limit finds an overflow before the multiplication could wrap; the zero test
    // keeps the division defined.
    if (price != 0 && tokens > std::numeric_limits<uint64_t>::max() / price)
        return std::numeric_limits<uint64_t>::max();
    return tokens * price;
}

// A share of a product; a product past the top stays there, never divided into a plausible sum.
uint64_t saturating_share(uint64_t tokens, uint64_t price, uint64_t divisor)
{
    const uint64_t product = saturating_times(tokens, price);
    return product == std::numeric_limits<uint64_t>::max() ? product : product / divisor;
}

// Anthropic-style caches charge their writes on top of the input that carries them.
bool charges_cache_writes(std::string_view provider)
{
    const std::string_view part = provider.substr(0, provider.find('/'));
    return part == "anthropic" || part == "kimi";
}

} // namespace

std::optional<uint64_t> compute_usage_cost(const std::optional<CatalogPrices>& prices, std::string_view provider,
                                           const ai::Usage& usage)
{
    if (usage.billed)
        return usage.billed;
    if (!prices || (prices->input == 0 && prices->output == 0))
        return std::nullopt;
    // Reads above the input count leave 0 here, where a plain subtraction would wrap.
    const uint64_t uncached = usage.input > usage.cache_read ? usage.input - usage.cache_read : 0;
    uint64_t surcharge = 0;
    if (charges_cache_writes(provider)) {
        // With input 1000, reads 100, writes 950 and one-hour writes 200, uncached is 900, writes
        // are cut to 900, and the surcharge is 200 input prices plus a quarter of 700.
        const uint64_t writes = std::min(usage.cache_write, uncached);
        const uint64_t hour = std::min(usage.cache_write_1h, writes);
        surcharge = ai::saturating_add(saturating_times(hour, prices->input),
                                       saturating_share(writes - hour, prices->input, 4));
    }
    const uint64_t reads = prices->cached != 0 ? saturating_times(usage.cache_read, prices->cached)
                                               : saturating_share(usage.cache_read, prices->input, 10);
    uint64_t cost = saturating_times(uncached, prices->input);
    cost = ai::saturating_add(cost, reads);
    cost = ai::saturating_add(cost, surcharge);
    cost = ai::saturating_add(cost, saturating_times(usage.output, prices->output));
    if (usage.cost)
        cost = ai::saturating_add(cost, *usage.cost);
    return cost;
}

} // namespace quarnel::accounts
