/*
 * Turns model labels into dollar prices and cache weights and stores them in a replayed session's
 * spend. tokens_price_session asks token_model_pricing about each label; that takes the given
 * price or goes to catalog_model_price, then adds the cache-write weights of the provider named in
 * the label. A label without a price yields an empty optional, not a zero price. The requests are
 * priced last, once the per-model and session-wide prices are in place.
 */
#include "cli/commands/tokens_pricing.h"

#include "accounts/catalog/lookups.h"
#include "text/packed_rows.h"

namespace quarnel::cli {

namespace {

constexpr double CACHE_READ_RATIO_DEFAULT = 0.1;
// Catalog prices are millionths of a dollar a million tokens.
constexpr double CATALOG_PRICE_UNIT = 1'000'000.0;

struct ProviderWeights {
    std::string_view provider;
    double write_5m;
    double write_1h;
};
constexpr auto each_cache_write_weights_text = [](auto& row, auto&& text) { text(row.provider); };
constexpr auto CACHE_WRITE_WEIGHTS_PACKED = text::pack_rows(
    [] {
        return std::to_array<ProviderWeights>({
            {"kimi", 1.25, 1.25},
            {"claude-code", 1.25, 2.0},
            {"anthropic", 1.25, 2.0},
        });
    },
    each_cache_write_weights_text);
constexpr text::RowsView<text::packed_rows<CACHE_WRITE_WEIGHTS_PACKED, decltype(each_cache_write_weights_text)>>
    CACHE_WRITE_WEIGHTS{};

} // namespace

std::string_view model_provider_part(std::string_view label)
{
    const size_t at = label.find('@');
    if (at == std::string_view::npos)
        return {};
    // `m@anthropic/work` leaves `anthropic/work` here and gives `anthropic`. Without a `/`, find
    // returns npos and substr keeps the whole rest. The result points into `label`, so it must not
    // outlive the label's text.
    const std::string_view rest = label.substr(at + 1);
    return rest.substr(0, rest.find('/'));
}

std::pair<double, double> cache_write_weights(std::string_view provider)
{
    for (const ProviderWeights& row : CACHE_WRITE_WEIGHTS)
        if (row.provider == provider)
            return {row.write_5m, row.write_1h};
    // An unlisted provider, or the empty one of a label without `@`, has cache writes charged at
    // the plain input price.
    return {1.0, 1.0};
}

std::optional<ModelPrice> catalog_model_price(const std::vector<accounts::CatalogAccount>& catalogs,
                                              std::string_view label)
{
    const size_t at = label.find('@');
    // Without `@`, `at` is npos and the whole label is the model.
    const std::string_view model = label.substr(0, at);
    const std::string_view account = at == std::string_view::npos ? std::string_view{} : label.substr(at + 1);
    std::optional<accounts::CatalogPrices> prices;
    // A row whose input price is 0 counts as unpriced, so the search over all catalogs below still
    // gets its turn.
    if (!account.empty())
        if (const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalogs, account, model);
            row && row->input != 0)
            prices = accounts::CatalogPrices{row->input, row->output, row->cached};
    if (!prices)
        prices = accounts::catalog_find_model(catalogs, model);
    // The zero check also protects the read_ratio division below.
    if (!prices || prices->input == 0)
        return std::nullopt;
    ModelPrice price;
    // A catalog price of 3'000'000 becomes 3.0 dollars a million tokens.
    price.input_per_million = double(prices->input) / CATALOG_PRICE_UNIT;
    price.output_per_million = double(prices->output) / CATALOG_PRICE_UNIT;
    // A cached price of 0 means none is listed and keeps the default ratio of 0.1. With input
    // 3'000'000 and cached 750'000 the ratio is 0.25.
    if (prices->cached != 0)
        price.read_ratio = double(prices->cached) / double(prices->input);
    return price;
}

std::optional<agent::SpendPricing> token_model_pricing(const std::vector<accounts::CatalogAccount>& catalogs,
                                                       std::string_view label, const std::optional<GivenPrice>& given)
{
    ModelPrice price;
    // Tested before the label, so a given price works even for an empty label; the write weights
    // are then 1.0.
    if (given) {
        price = {given->input_per_million, given->output_per_million, CACHE_READ_RATIO_DEFAULT};
    } else if (label.empty()) {
        return std::nullopt;
    } else if (const std::optional<ModelPrice> listed = catalog_model_price(catalogs, label)) {
        price = *listed;
    } else {
        return std::nullopt;
    }
    const auto [write_5m, write_1h] = cache_write_weights(model_provider_part(label));
    return agent::SpendPricing{true, price.input_per_million, price.output_per_million, write_5m, write_1h,
                               price.read_ratio, false};
}

void tokens_price_session(agent::SessionSpend& spend, const std::vector<accounts::CatalogAccount>& catalogs,
                          const std::optional<GivenPrice>& given)
{
    // model_prices runs parallel to models: the price of models[i] is at index i. Clearing first
    // keeps a second call from appending, and an unpriced label still takes its place as an empty
    // optional.
    spend.model_prices.clear();
    for (const std::string& label : spend.models)
        spend.model_prices.push_back(token_model_pricing(catalogs, label, given));
    if (!spend.pricing.has_price)
        if (std::optional<agent::SpendPricing> current = token_model_pricing(catalogs, spend.model, given))
            spend.pricing = *current;
    agent::spend_price_requests(spend);
}

} // namespace quarnel::cli
