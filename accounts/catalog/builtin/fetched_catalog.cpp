/*
 * Makes the starting values that catalog code fills in: an empty catalog that carries its scope
 * and the confirmation level looked up from the scope's provider, and a model row that holds just
 * a name.
 */
#include "accounts/catalog/builtin/fetched_catalog.h"

namespace quarnel::accounts {

uint8_t catalog_confirmation_of(std::string_view provider)
{
    if (provider == "cursor")
        return CATALOG_CONFIRMS_IDS_ONLY;
    if (provider == "typesafe")
        return CATALOG_CONFIRMS_DECISION_ONLY;
    return CATALOG_CONFIRMS_FULL_ROWS;
}

FetchedCatalog catalog_from_scope(const CapabilityScope& scope)
{
    FetchedCatalog catalog;
    catalog.scope = scope;
    catalog.confirmation = catalog_confirmation_of(scope.provider);
    return catalog;
}

CatalogModelRow catalog_row_named(std::string name)
{
    CatalogModelRow row;
    row.name = std::move(name);
    row.in_catalog = true;
    return row;
}

} // namespace quarnel::accounts
