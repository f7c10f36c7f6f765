/*
 * Finds the effort set the settings hold for a model by cutting the reference down to its model
 * part and scanning the entries in order.
 */
#include "agent/update/model_levels.h"

#include "state/models/model_ref.h"

namespace quarnel::agent {

std::optional<ai::EffortSet> model_levels_lookup(std::span<const state::KeyedValue<ai::EffortSet>> model_levels,
                                                 std::string_view reference)
{
    const std::string_view model = state::model_ref_split(reference).model;
    for (const auto& entry : model_levels)
        if (entry.key == model)
            return entry.value;
    return std::nullopt;
}

} // namespace quarnel::agent
