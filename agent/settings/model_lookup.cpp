/*
 * Splits a model reference into account and model, then gathers two independent answers: the
 * catalog's columns for that pair and the settings list's value for that model. One template does
 * the work, and the public overloads fix its value type.
 */
#include "agent/settings/model_lookup.h"

#include "agent/agent_state.h"
#include "state/models/model_ref.h"

namespace quarnel::agent {

namespace {

template <class V>
SettingsModelValue<V> lookup(std::span<const state::KeyedValue<V>> list, const std::vector<accounts::CatalogAccount>& catalog,
                             std::string_view current_account, std::string_view reference)
{
    const state::ModelRefSplit split = state::model_ref_split(reference, current_account);
    SettingsModelValue<V> result;
    // Filled before the search and whether or not the list has an entry, so a caller can show
    // catalog values for a model without a setting.
    result.catalog_columns = catalog_model_columns(catalog, split.account, split.model);
    // The first exact match wins. Without one, `value` stays value-initialised, so `found` is what
    // tells a stored 0 from no entry.
    for (const state::KeyedValue<V>& entry : list)
        if (entry.key == split.model) {
            result.found = true;
            result.value = entry.value;
            break;
        }
    return result;
}

} // namespace

SettingsModelValue<ai::EffortSet> settings_lookup_model_value(std::span<const state::KeyedValue<ai::EffortSet>> list,
                                                              const std::vector<accounts::CatalogAccount>& catalog,
                                                              std::string_view current_account,
                                                              std::string_view reference)
{
    return lookup(list, catalog, current_account, reference);
}

SettingsModelValue<uint64_t> settings_lookup_model_value(std::span<const state::KeyedValue<uint64_t>> list,
                                                         const std::vector<accounts::CatalogAccount>& catalog,
                                                         std::string_view current_account,
                                                         std::string_view reference)
{
    return lookup(list, catalog, current_account, reference);
}

} // namespace quarnel::agent
