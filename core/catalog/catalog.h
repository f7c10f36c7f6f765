// core/catalog/catalog.h: the model catalog of models.toml as the host services read it; plain data, any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::core {

// One model of an account's section.
struct CatalogModel {
    std::string name;
    std::vector<std::string> aliases;
    std::array<double, 3> prices{}; // in catalog order
    // The three optional per-model column values of the section.
    std::array<std::optional<std::string>, 3> columns;
};

// The section of one account (an exact account name, or a provider name for all its accounts).
struct CatalogAccount {
    std::string account;
    std::vector<CatalogModel> models;
};

struct ModelsCatalog {
    std::vector<CatalogAccount> accounts;
    bool empty() const { return accounts.empty(); }
};

// models.toml of the configuration directory; no directory, no file or another version give
// an empty catalog.
// FIXME: the models.toml reader arrives with the catalog subsystem; until then every catalog
// is empty, which the callers already handle as "no file".
ModelsCatalog models_catalog_read_or_empty(const std::optional<std::filesystem::path>& config_dir);

// The section of an account: the exact address, else its provider part; none without one.
const CatalogAccount* catalog_account_section(const std::vector<CatalogAccount>& sections, std::string_view account);
inline const CatalogAccount* catalog_account_section(const ModelsCatalog& catalog, std::string_view account) {
    return catalog_account_section(catalog.accounts, account);
}

// The model names of the account's section (exact address, else the provider part).
std::vector<std::string> catalog_account_models(const ModelsCatalog& catalog, std::string_view account);

} // namespace quarnel::core
