// core/toolexec/speed_tier.h: the speed tier in force for a model under the settings; pure, any thread.
#pragma once

#include "core/settings/settings.h"

#include <string_view>

namespace quarnel::core {

// The [tiers] entry of the reference's model part (before the last '@'), else the
// `service_tier` key; `standard` and an unset key give no tier (an empty text).
std::string_view model_speed_tier_in_force(const Settings& settings, std::string_view model_ref);

} // namespace quarnel::core
