// accounts/catalog/lookups.h: what the rest of the program asks of a loaded models.toml (an
// account's models, one model's row, accepted prompt size, refresh time, cheapest listing),
// and the record of a learned context window. The look-ups are pure, any thread; the record
// takes the file's lock.
#pragma once

#include "accounts/catalog/models_toml.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

// The section of exactly this address, else of its provider part; none without either.
const CatalogAccount* catalog_account_section(const std::vector<CatalogAccount>& sections, std::string_view address);

// The model names of the chosen section, borrowed from `sections`; empty without one.
std::span<const std::string> catalog_account_models(const std::vector<CatalogAccount>& sections,
                                                    std::string_view address);
std::optional<CatalogModelRow> catalog_model_entry(const std::vector<CatalogAccount>& sections,
                                                   std::string_view address, std::string_view model);
// The model's `images` mark: none (unknown) without the section, the model, a valid column or any
// model of the section carrying the mark; else the model's own mark.
std::optional<bool> catalog_model_takes_images(const std::vector<CatalogAccount>& sections, std::string_view address,
                                               std::string_view model);
// The model's `decides` mark: none without the section, the model or a valid column.
std::optional<bool> catalog_model_decides(const std::vector<CatalogAccount>& sections, std::string_view address,
                                          std::string_view model);
// The largest prompt in tokens the model accepted; 0 when not known.
uint64_t catalog_model_accepted(const std::vector<CatalogAccount>& sections, std::string_view address,
                                std::string_view model);
// The chosen section's refresh time; none when it is 0 or there is no section.
std::optional<uint64_t> catalog_account_updated(const std::vector<CatalogAccount>& sections,
                                                std::string_view address);
// Every model of the chosen section; taken from the provider's section, pins do not carry over.
std::vector<CatalogModelRow> catalog_account_rows(const std::vector<CatalogAccount>& sections,
                                                  std::string_view address);

struct CatalogPrices {
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t cached = 0;
    bool operator==(const CatalogPrices&) const = default;
};
// The prices of the cheapest listing of the model across all accounts ("~" marks and a
// "vendor/" part of listed names ignored); none when no listing has a price.
std::optional<CatalogPrices> catalog_find_model(const std::vector<CatalogAccount>& sections, std::string_view model);

// Stores a context window learned from a request; false when it is already stored or lies
// below a prompt size the model accepted. Errors are those of the load and the save.
Result<bool> catalog_record_window(const std::filesystem::path& config_dir, std::string_view address,
                                   std::string_view model, uint64_t window);

// A provider's model list newest first by `added` (stable; undated rows count as the oldest),
// when any row is dated; otherwise the server's order stays.
void catalog_rows_newest_first(std::vector<CatalogModelRow>& rows);

} // namespace quarnel::accounts
