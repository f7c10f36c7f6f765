/*
 * Looks for the model's own tier entry first and falls back to the general setting.
 */
#include "core/toolexec/speed_tier.h"

namespace quarnel::core {

std::string_view model_speed_tier_in_force(const Settings& settings, std::string_view model_ref)
{
    // With no '@', rfind gives npos and substr keeps the whole reference.
    std::string_view model = model_ref.substr(0, model_ref.rfind('@'));
    std::string_view tier;
    bool found = false;
    for (const auto& entry : settings.model_tiers) {
        if (entry.key == model) {
            tier = entry.value;
            found = true;
            break;
        }
    }
    // Tests the flag, not the text: a model entry of `standard` still keeps `service_tier` out.
    if (!found && settings.service_tier)
        tier = *settings.service_tier;
    return tier == "standard" ? std::string_view{} : tier;
}

} // namespace quarnel::core
