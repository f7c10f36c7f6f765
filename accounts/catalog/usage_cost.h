// accounts/catalog/usage_cost.h: the price of one exchange's usage at a model's list prices.
// Pure, any thread.
#pragma once

#include "accounts/catalog/lookups.h"
#include "ai/usage.h"

#include <cstdint>
#include <optional>

namespace quarnel::accounts {

// The cost in picodollars: a cost the provider reported wins; otherwise, with prices, the uncached
// input and the cache writes at the input price, the cache reads at the cached price (the input
// price when it has none) and the output at the output price, saturating; none without prices.
// `usage.input` counts every input token, cache reads and writes included.
std::optional<uint64_t> compute_usage_cost(const std::optional<CatalogPrices>& prices, const ai::Usage& usage);

} // namespace quarnel::accounts
