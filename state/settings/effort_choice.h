// state/settings/effort_choice.h: the effort level a model gets when it is chosen; pure, any thread.
#pragma once

#include "ai/effort.h"
#include "state/settings/settings.h"

#include <string_view>

namespace quarnel::state {

// The level for `reference` (MODEL@ACCOUNT): the [efforts] level of the model, else the level its
// name carries as a suffix, else the `effort` key, else `fallback`; snapped to the levels the
// model offers. A `set` without its known bit is taken from the model's [levels] entry.
ai::EffortLevel effort_choose(const Settings& settings, std::string_view reference, ai::EffortLevel fallback,
                              ai::EffortSet set);

} // namespace quarnel::state
