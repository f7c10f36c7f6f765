#include "app/models/request_settings.h"

#include "app/models/effort_rules.h"
#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/settings/settings_unsaved.h"

namespace quarnel::app {

namespace {

// The level settings give the current model: its entry, else the reference's own suffix, else
// the `effort` key.
std::optional<ai::EffortLevel> saved_effort(const AppState& state, const state::Settings& settings)
{
    const std::string_view name = std::string_view(state.current_model).substr(0, state.current_model.rfind('@'));
    for (const auto& entry : settings.model_efforts)
        if (entry.key == name)
            return entry.value;
    if (auto suffix = ai::model_split_effort_suffix(name).level)
        return suffix;
    return settings.effort;
}

ai::EffortLevel fitted(const AppState& state, ai::EffortLevel level,
                       std::span<const state::KeyedValue<ai::EffortLevel>> configured)
{
    if (effort_level_allowed(state, level, configured))
        return level;
    return ai::effort_list_nearest(level, app_effort_levels(state));
}

} // namespace

void app_refresh_request_settings(AppState& state)
{
    const state::Settings& saved = state.models.follow.settings_saved;
    const std::string_view base =
        ai::model_split_effort_suffix(model_ref_split(state.current_model).model).base;
    const std::optional<ai::EffortLevel> chosen = app_model_option(state, base);
    const std::optional<ai::EffortLevel> from_file = saved_effort(state, saved);
    // Without this session's own choice, or without a level the file gives, nothing differs.
    state.models.effort_differs = chosen && from_file &&
                                  fitted(state, *chosen, state.settings.model_efforts) !=
                                      fitted(state, *from_file, saved.model_efforts);
    state.settings_unsaved = settings_differ_for_window(state.settings, saved);
}

std::string_view service_tier_for_account(const AppState& state, std::string_view model, std::string_view account)
{
    // Tiers are chosen per model; the account only decides which model is meant. The file keeps
    // a model's explicit standard tier as "standard", which is the empty tier here.
    (void)account;
    const auto tier = [](std::string_view word) { return word == "standard" ? std::string_view() : word; };
    for (const auto& entry : state.settings.model_tiers)
        if (entry.key == model)
            return tier(entry.value);
    if (state.settings.service_tier)
        return tier(*state.settings.service_tier);
    return {};
}

} // namespace quarnel::app
