// accounts/catalog/usage_cost.h: the one price of a request's usage, used wherever money is shown
// or added up. Pure, any thread.
#pragma once

#include "accounts/catalog/lookups.h"
#include "ai/usage.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::accounts {

// The cost in picodollars (prices are picodollars per token), saturating, divisions rounding down:
// - a cost the provider reported for the whole request (`usage.billed`) is the answer;
// - without a price row, or with input and output prices both 0: none;
// - otherwise the uncached input (`usage.input` counts cache reads and writes) at the input price,
//   cache reads at the cache-read price (a tenth of the input price when the row has none), the
//   output at the output price, plus the request's own added cost (`usage.cost`);
// - for the providers `anthropic` and `kimi` (the part of `provider` before "/", exact case) cache
//   writes, up to the uncached input, also pay a surcharge: a quarter of the input price for a
//   five-minute write and the input price again for a one-hour write.
std::optional<uint64_t> compute_usage_cost(const std::optional<CatalogPrices>& prices, std::string_view provider,
                                           const ai::Usage& usage);

} // namespace quarnel::accounts
