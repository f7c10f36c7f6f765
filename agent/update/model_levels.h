// agent/update/model_levels.h: the effort ladder the settings give a model; pure, any thread.
#pragma once

#include "state/settings/settings.h"

#include <optional>
#include <span>
#include <string_view>

namespace quarnel::agent {

// The set of the first entry whose model equals the reference's model part (split at its
// last '@'; for an antigravity account without its effort suffix), or none.
std::optional<ai::EffortSet> model_levels_lookup(std::span<const state::KeyedValue<ai::EffortSet>> model_levels,
                                                 std::string_view reference);

} // namespace quarnel::agent
