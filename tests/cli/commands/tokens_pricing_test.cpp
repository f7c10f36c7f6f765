// The prices `quarnel tokens` puts on a session: the provider of a model label, its cache-write
// weights, and a model's list price in the catalogs against a price given on the command line.
#include "accounts/catalog/models_toml.h"
#include "cli/commands/tokens_pricing.h"

#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

// Goes through the real catalog parser, so the tests depend on the TOML layout written in them.
std::vector<accounts::CatalogAccount> catalogs(std::string_view text)
{
    return accounts::models_catalog_parse(text).accounts;
}

TEST(TokensPricing, ProviderPartAndCacheWriteWeights)
{
    // The provider is what stands between `@` and `/`; a label without `@` has an empty provider,
    // which gets the neutral weights 1.0 and 1.0.
    const struct {
        std::string_view label;
        std::string_view provider;
        double write_5m, write_1h;
    } rows[] = {
        {"claude-opus@anthropic/work", "anthropic", 1.25, 2.0},
        {"claude-opus@claude-code", "claude-code", 1.25, 2.0},
        {"kimi-k3@kimi", "kimi", 1.25, 1.25},
        {"deepseek-flash@deepseek/env", "deepseek", 1.0, 1.0},
        {"deepseek-flash", "", 1.0, 1.0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(model_provider_part(row.label), row.provider) << row.label;
        EXPECT_EQ(cache_write_weights(row.provider), std::make_pair(row.write_5m, row.write_1h)) << row.label;
    }
}

TEST(TokensPricing, TheAccountsRowFirstThenTheCheapestListingAndTheGivenPriceWins)
{
    // The columns are parallel: the n-th input, output and cached number belongs to the n-th
    // model. Catalog prices are in millionths, so 15000000 is read as 15.0 per million tokens.
    const std::vector<accounts::CatalogAccount> listed = catalogs(
        "version = 1\n\n[\"anthropic\"]\nupdated = 1\nmodels = [\n    \"opus\",\n]\ninput = [\n    15000000,\n]\n"
        "output = [\n    75000000,\n]\ncached = [\n    1500000,\n]\n"
        "\n[\"openrouter\"]\nupdated = 1\nmodels = [\n    \"opus\",\n    \"free-one\",\n]\ninput = [\n    12000000,\n    0,\n]\n"
        "output = [\n    60000000,\n    0,\n]\n");
    // The alias `work` plays no part in the lookup: the `anthropic` row answers. The read ratio is
    // the cached price over the input price, 1500000 / 15000000 = 0.1.
    const std::optional<ModelPrice> own = catalog_model_price(listed, "opus@anthropic/work");
    ASSERT_TRUE(own);
    EXPECT_DOUBLE_EQ(own->input_per_million, 15.0);
    EXPECT_DOUBLE_EQ(own->output_per_million, 75.0);
    EXPECT_DOUBLE_EQ(own->read_ratio, 0.1);
    // Without the account's own row: the cheapest listing anywhere, cache reads at 0.1.
    const std::optional<ModelPrice> cheapest = catalog_model_price(listed, "opus");
    // 12.0 is the openrouter listing, lower than the 15.0 of anthropic.
    ASSERT_TRUE(cheapest);
    EXPECT_DOUBLE_EQ(cheapest->input_per_million, 12.0);
    // A listing at zero does not count as a price, so the result is empty and not a price of 0.
    EXPECT_FALSE(catalog_model_price(listed, "free-one@openrouter"));
    EXPECT_FALSE(catalog_model_price(listed, "unknown@anthropic"));

    // Joins the catalog price with the cache-write weights of the label's provider.
    const std::optional<agent::SpendPricing> anthropic = token_model_pricing(listed, "opus@anthropic", std::nullopt);
    ASSERT_TRUE(anthropic);
    EXPECT_TRUE(anthropic->has_price);
    EXPECT_DOUBLE_EQ(anthropic->write_5m_factor, 1.25);
    EXPECT_DOUBLE_EQ(anthropic->write_1h_factor, 2.0);
    EXPECT_DOUBLE_EQ(anthropic->read_factor, 0.1);
    // The given 3 and 15 replace the catalog's 15 and 75; the read factor stays 0.1.
    const std::optional<agent::SpendPricing> given = token_model_pricing(listed, "opus@anthropic", GivenPrice{3, 15});
    ASSERT_TRUE(given);
    EXPECT_DOUBLE_EQ(given->input_per_million, 3.0);
    EXPECT_DOUBLE_EQ(given->output_per_million, 15.0);
    EXPECT_DOUBLE_EQ(given->read_factor, 0.1);
    // Without a model label there is nothing to price, even with a catalog at hand.
    EXPECT_FALSE(token_model_pricing(listed, "", std::nullopt));
}

} // namespace
} // namespace quarnel::cli
