// core/catalog/catalog.cpp: catalog look-ups.
#include "core/catalog/catalog.h"

namespace quarnel::core {

ModelsCatalog models_catalog_read_or_empty(const std::optional<std::filesystem::path>&) { return {}; }

const CatalogAccount* catalog_account_section(const std::vector<CatalogAccount>& sections, std::string_view account) {
    for (const CatalogAccount& section : sections)
        if (section.account == account)
            return &section;
    std::string_view provider = account.substr(0, account.find('/'));
    for (const CatalogAccount& section : sections)
        if (section.account == provider)
            return &section;
    return nullptr;
}

std::vector<std::string> catalog_account_models(const ModelsCatalog& catalog, std::string_view account) {
    std::vector<std::string> names;
    if (const CatalogAccount* section = catalog_account_section(catalog, account))
        for (const CatalogModel& model : section->models)
            names.push_back(model.name);
    return names;
}

} // namespace quarnel::core
