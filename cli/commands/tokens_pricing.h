// cli/commands/tokens_pricing.h: the prices `quarnel tokens` puts on a replayed session: the
// `--price IN/OUT` given, else each model's list price in the model catalogs (models.toml), with
// the cache-write weights of the model's provider. Pure over the catalogs given; any thread.
#pragma once

#include "accounts/catalog/models_toml.h"
#include "agent/sessions/spend/spend_replay.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::cli {

// Dollars a million input and output tokens, as typed after `--price`.
struct GivenPrice {
    double input_per_million = 0;
    double output_per_million = 0;
};

// The text after the label's first `@`, up to the first `/` after it; empty without `@`.
std::string_view model_provider_part(std::string_view label);

// The weights of 5-minute and 1-hour cache writes (multiples of the input price) by provider.
std::pair<double, double> cache_write_weights(std::string_view provider);

// The model's list price: the row of its account's section (the text after `@`), else the
// cheapest listing of the model anywhere; none without an input price.
struct ModelPrice {
    double input_per_million = 0;
    double output_per_million = 0;
    double read_ratio = 0.1; // a cached input token's part of the input price
};
std::optional<ModelPrice> catalog_model_price(const std::vector<accounts::CatalogAccount>& catalogs,
                                              std::string_view label);

// The pricing of one model label: the given price (cache reads at 0.1) or its list price.
std::optional<agent::SpendPricing> token_model_pricing(const std::vector<accounts::CatalogAccount>& catalogs,
                                                       std::string_view label, const std::optional<GivenPrice>& given);

// Prices every model of the session and, when the session-wide price is unset, takes the
// current model's; then prices the requests again.
void tokens_price_session(agent::SessionSpend& spend, const std::vector<accounts::CatalogAccount>& catalogs,
                          const std::optional<GivenPrice>& given);

} // namespace quarnel::cli
