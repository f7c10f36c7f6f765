// app/models/model_hooks.h: installs the model and settings rules of this library into the hooks
// the event appliers call (the settings reload and the reported model limits); UI thread only.
#pragma once

#include "app/app_hooks.h"

namespace quarnel::app {

// Sets `settings_reload_on_change`, `apply_model_limits`, `set_model` and `model_label_refresh`;
// other hooks are left as they are.
void app_model_hooks_install(AppHooks& hooks);

// The limits an account reported: the current model's entry (by its name) sets the account's
// window and output limit, then the model figures are recomputed.
void app_model_limits_fetched(AppState& state, session::ModelLimitsRecord&& record);

} // namespace quarnel::app
