/*
 * Binds the app's hooks to the model and settings rules, so that code holding only AppHooks can
 * reach them. The lambdas keep no state and forward to functions that work on AppState. Reported
 * limits are stored under their account, then the model limits, the effort levels and the request
 * settings are refreshed in that order. A model reference that arrives through the hook becomes a
 * choice applied as announced.
 */
#include "app/models/model_hooks.h"

#include "app/models/effort_rules.h"
#include "app/models/model_choice.h"
#include "app/models/model_label.h"
#include "app/models/model_ref_rules.h"
#include "app/models/request_settings.h"
#include "app/settings/settings_reload.h"
#include "app/models/models_state.h"
#include "session/app_event_parts.h"

namespace quarnel::app {

void app_model_limits_fetched(AppState& state, session::ModelLimitsRecord&& record)
{
    const std::string_view name = model_ref_split(state.current_model).model;
    AccountLimits limits;
    for (const session::ModelLimitEntry& entry : record.models)
        if (entry.model == name) {
            // Zero counts as not reported and leaves the field at its default. Even when no entry
            // names the current model, the defaults replace what the account had stored.
            if (entry.context_window != 0)
                limits.context_window = entry.context_window;
            if (entry.max_output != 0)
                limits.output_limit = entry.max_output;
        }
    state.models->account_limits[record.account] = limits;
    // Copied before the limits are applied, because the effort refresh is handed the set as it
    // stood before.
    const ai::EffortSet previous = state.models->effort_ladder.set;
    app_apply_model_limits(state);
    app_effort_levels_refresh(state, previous);
    app_refresh_request_settings(state);
}

void app_model_hooks_install(AppHooks& hooks)
{
    hooks.settings_reload_on_change = [](AppState& state, session::SettingsReloaded&& reloaded) {
        return app_settings_reloaded(state, std::move(reloaded), std::chrono::steady_clock::now());
    };
    hooks.apply_model_limits = [](AppState& state, session::ModelLimitsRecord&& record) {
        app_model_limits_fetched(state, std::move(record));
    };
    // The turn's own switch (a limit moved it to another model) has been told in its notice.
    hooks.set_model = [](AppState& state, std::string_view reference) {
        const ModelRefTexts split = model_ref_split(reference);
        // A reference without an account stays on the current one.
        ModelChoice choice{std::string(split.model),
                           std::string(split.account.empty() ? std::string_view(state.current_account) : split.account),
                           {}, std::nullopt};
        app_apply_model_choice(state, choice, ModelChoiceCause::Announced, std::chrono::steady_clock::now());
    };
    hooks.model_label_refresh = [](AppState& state) { app_model_label(state); };
}

} // namespace quarnel::app
