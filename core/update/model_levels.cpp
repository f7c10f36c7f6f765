/*
 * Finds a model's effort set by a linear scan in which the first equal key wins; the reference's
 * account part plays no role.
 */
#include "core/update/model_levels.h"

#include "core/agent/model_ref.h"

namespace quarnel::core {

std::optional<ai::EffortSet> model_levels_lookup(std::span<const KeyedValue<ai::EffortSet>> model_levels,
                                                 std::string_view reference)
{
    const std::string_view model = model_ref_split_account(reference).model;
    for (const auto& entry : model_levels)
        if (entry.key == model)
            return entry.value;
    return std::nullopt;
}

} // namespace quarnel::core
