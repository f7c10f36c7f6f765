// app/models/request_settings.h: bringing what depends on the request settings up to date after a
// change of model, account, effort, settings or model lists: whether the effort in force differs
// from the saved one, and whether the settings hold unwritten edits; UI thread only.
#pragma once

#include <string_view>

#include "app/app_state.h"

namespace quarnel::app {

void app_refresh_request_settings(AppState& state);

// The service tier asked for a model on an account: the model's entry of the settings' tiers
// (exact name, first entry), else the `service_tier` key; empty when none.
std::string_view service_tier_for_account(const AppState& state, std::string_view model, std::string_view account);

} // namespace quarnel::app
