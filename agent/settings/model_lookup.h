// agent/settings/model_lookup.h: what a per-model settings list holds for a model, with the
// catalog's own per-model values beside it; pure, any thread.
#pragma once

#include "accounts/catalog/catalog.h"
#include "state/settings/settings.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

template <class V>
struct SettingsModelValue {
    bool found = false;
    V value{};
    // The three per-model values of the account's catalog section (absent without that column),
    // or the catalog's error when it cannot give them.
    Result<std::array<std::optional<std::string>, 3>> catalog_columns =
        std::unexpected(Error::not_available("the catalog's per-model text columns"));
};

// The reference's account is its @ACCOUNT part, else `current_account`; for an antigravity
// account the model's effort suffix is split off. The list is searched for that model exactly.
SettingsModelValue<ai::EffortSet> settings_lookup_model_value(std::span<const state::KeyedValue<ai::EffortSet>> list,
                                                              const std::vector<accounts::CatalogAccount>& catalog,
                                                              std::string_view current_account,
                                                              std::string_view reference);
SettingsModelValue<uint64_t> settings_lookup_model_value(std::span<const state::KeyedValue<uint64_t>> list,
                                                         const std::vector<accounts::CatalogAccount>& catalog,
                                                         std::string_view current_account,
                                                         std::string_view reference);

} // namespace quarnel::agent
