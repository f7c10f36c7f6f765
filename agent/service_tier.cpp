/*
 * Picks the service-tier word for a request and reads a model's output limit from the catalog. A
 * tier the person chose skips the catalog check; any other goes through service_tier_resolve,
 * which tests it against the tier bits of the model's row. In that test a missing row, or one with
 * no bits set, means unknown and does not hold the word back. The functions keep no state between
 * calls.
 */
#include "agent/service_tier.h"

#include <algorithm>

#include "ai/model_gates.h"
#include "accounts/catalog/lookups.h"
#include "state/models/model_ref.h"

namespace quarnel::agent {

namespace {

constexpr uint64_t TIER_PRIORITY = 1;
constexpr uint64_t TIER_ULTRAFAST = 2;

// Without a slash, find gives npos and substr keeps the whole text, so "anthropic" and
// "anthropic/work" both yield "anthropic".
std::string_view tier_provider_of(std::string_view account) { return account.substr(0, account.find('/')); }

std::string_view tier_model_part(std::string_view model_ref) { return state::model_ref_split(model_ref).name; }

bool anthropic_family(std::string_view provider) { return provider == "claude-code" || provider == "anthropic"; }

} // namespace

Result<std::optional<std::string>> service_tier_resolve(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                                        std::string_view model_ref, std::string_view tier)
{
    if (tier.empty())
        return std::nullopt;
    const std::string_view model = tier_model_part(model_ref);
    const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalog, account, model);
    if (anthropic_family(tier_provider_of(account))) {
        if (!ai::claude_opus_at_least_4_8(model))
            return std::nullopt;
        // A row that lists speed tiers without priority marks the model as having none.
        if (row && row->tiers != 0 && (row->tiers & TIER_PRIORITY) == 0)
            return std::nullopt;
        // The requested word is replaced here, so "ultrafast" also goes out as "priority".
        return std::string("priority");
    }
    // An unknown word gets bit 0, which skips the catalog test, and goes out unchanged. With tiers
    // == 1, "priority" passes while "ultrafast" (bit 2) is withheld.
    const uint64_t bit = tier == "priority" ? TIER_PRIORITY : tier == "ultrafast" ? TIER_ULTRAFAST : 0;
    if (row && row->tiers != 0 && bit != 0 && (row->tiers & bit) == 0)
        return std::nullopt;
    return std::string(tier);
}

std::string service_tier_choose(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                std::string_view model, std::string_view requested, bool chosen_by_person)
{
    if (!chosen_by_person) {
        auto resolved = service_tier_resolve(catalog, account, model, requested);
        // A failed result and a withheld tier both become the empty string.
        return resolved && *resolved ? std::move(**resolved) : std::string();
    }
    if (requested.empty())
        return {};
    if (anthropic_family(tier_provider_of(account)))
        return "priority";
    return std::string(requested);
}

uint64_t catalog_model_column_b(const std::vector<accounts::CatalogAccount>& catalog, std::string_view account,
                                std::string_view model)
{
    const accounts::CatalogAccount* section = accounts::catalog_account_section(catalog, account);
    // `room` is read with an index found in `models`, so the column must be valid before the loop.
    if (!section || !accounts::catalog_column_valid(*section, section->room))
        return 0;
    for (size_t i = 0; i < section->models.size(); ++i)
        if (section->models[i] == model)
            return section->room[i];
    return 0;
}

uint32_t model_max_output_tokens(std::string_view, std::string_view, uint64_t catalog_value)
{
    // Capping comes before the narrowing cast, which would otherwise wrap: 5,000,000,000 gives
    // 4,294,967,295, not 705,032,704.
    return uint32_t(std::min<uint64_t>(catalog_value, UINT32_MAX));
}

} // namespace quarnel::agent
