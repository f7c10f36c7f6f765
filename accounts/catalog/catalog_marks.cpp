/*
 * Answers questions about one model by finding its row with catalog_model_entry and testing that
 * row's columns; the pin is a read, change and save of models.toml. The questions work on a
 * catalog the caller has already loaded and keep no state. The pin takes the file lock first,
 * reads the sections under it, and saves only when the model is not yet marked.
 */
#include "accounts/catalog/catalog_marks.h"

#include "accounts/catalog/lookups.h"
#include "ai/model_gates.h"

#include <algorithm>

namespace quarnel::accounts {

namespace {

// Without a slash, find gives npos and the whole address is the provider; "anthropic/work" gives
// "anthropic".
std::string_view provider_part(std::string_view address)
{
    return address.substr(0, address.find('/'));
}

} // namespace

uint64_t speed_tier_bit(std::string_view tier)
{
    if (tier == "priority")
        return SPEED_TIER_PRIORITY;
    if (tier == "ultrafast")
        return SPEED_TIER_ULTRAFAST;
    return 0;
}

bool model_speed_tier_for_account(const std::vector<CatalogAccount>& catalog, std::string_view address,
                                  std::string_view model, std::string_view tier)
{
    const std::optional<CatalogModelRow> row = catalog_model_entry(catalog, address, model);
    const std::string_view provider = provider_part(address);
    if (provider == "anthropic" || provider == "claude-code") {
        if (tier != "priority" || !ai::claude_opus_at_least_4_8(model))
            return false;
        // A model without a row has no recorded refusal, so the tier is offered.
        return ((row ? row->refused : 0) & REFUSED_PRIORITY_BIT) == 0;
    }
    const uint64_t bit = speed_tier_bit(tier);
    return bit != 0 && row && (row->tiers & bit) != 0;
}

CatalogWindow catalog_model_window(const std::vector<CatalogAccount>& catalog, std::string_view address,
                                   std::string_view model)
{
    const std::optional<CatalogModelRow> row = catalog_model_entry(catalog, address, model);
    if (!row)
        return {};
    // With windows 200000 and accepted 250000 the window is still returned, but untrusted.
    return {row->windows, row->windows != 0 && row->windows >= row->accepted};
}

Result<bool> catalog_model_pin(const std::filesystem::path& config_dir, std::string_view address,
                               std::string_view model)
{
    // Held to the end: no refresh or other edit of the file interleaves with the pin.
    state::FileLock lock = QUARNEL_TRY(models_catalog_load(config_dir, CATALOG_FACT_WAIT_SECONDS));
    const std::vector<CatalogAccount> sections = models_catalog_read_or_empty(config_dir);
    const auto own = std::ranges::find(sections, address, &CatalogAccount::address);
    // `pinned` is indexed by the model's position in `models`, so the column is validated before
    // it is indexed.
    if (own != sections.end() && catalog_column_valid(*own, own->pinned)) {
        const auto listed = std::ranges::find(own->models, model);
        if (listed != own->models.end() && own->pinned[size_t(listed - own->models.begin())] != 0)
            return false;
    }
    std::vector<CatalogModelRow> rows = catalog_account_rows(sections, address);
    const auto row = std::ranges::find(rows, model, &CatalogModelRow::name);
    if (row != rows.end()) {
        row->pinned = true;
    } else {
        CatalogModelRow added;
        added.name = std::string(model);
        added.pinned = true;
        added.in_catalog = true;
        rows.push_back(std::move(added));
    }
    // The section is saved as a whole list with its former update time, or 0 when it has none.
    QUARNEL_TRY(models_catalog_save(config_dir, address, std::move(rows),
                                    catalog_account_updated(sections, address).value_or(0)));
    return true;
}

} // namespace quarnel::accounts
