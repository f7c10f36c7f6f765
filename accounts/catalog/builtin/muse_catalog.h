// accounts/catalog/builtin/muse_catalog.h: the Muse model lists kept as JSON files under the person's
// configuration, data and cache directories ("muse" in each): finding and reading them into
// models.toml rows, the built-in rows used when they give none, and the model entries the account
// listings show for a muse account. Blocking file reads; any thread.
#pragma once

#include "ai/effort.h"
#include "accounts/catalog/models_toml.h"
#include "state/env_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel::accounts {

// What all the files read together may hold, and how many entries of one catalog directory
// are looked at.
inline constexpr size_t MUSE_CATALOG_BUDGET_BYTES = 16777216;
inline constexpr size_t MUSE_CATALOG_DIR_ENTRIES_MAX = 128;
// The window of the built-in Muse rows.
inline constexpr uint64_t MUSE_BUILTIN_WINDOW = 1007997;

// One model of an account's list as the account listings show it.
struct ProviderModelEntry {
    std::string name;
    std::string label;    // may be empty
    uint64_t windows = 0; // context window in tokens; 0 unknown
    ai::EffortSet efforts = 0; // 0 unknown

    bool operator==(const ProviderModelEntry&) const = default;
};

// The contents of the candidate files in order: models.json under the cache, configuration and
// data bases, then every file of "muse/model-catalog" under the configuration and data bases.
// Files that cannot be read, and files too large for what is left of the budget, are passed
// over; nothing is reported.
std::vector<std::string> muse_catalog_files(const state::EnvSource& env);

// Appends the file's new rows (the first row of a name wins, across files). True when the
// top-level object was read through to its closing brace; rows appended before a false answer
// stay.
bool muse_catalog_file_read(std::string_view contents, std::vector<CatalogModelRow>& rows);

// The rows of every file, or the built-in rows when the files give none; never empty.
std::vector<CatalogModelRow> muse_catalog_rows(const state::EnvSource& env);

// The same rows as entries, newest first when any is dated.
std::vector<ProviderModelEntry> muse_model_entries(const state::EnvSource& env);

} // namespace quarnel::accounts
