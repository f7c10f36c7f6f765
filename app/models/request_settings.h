// app/models/request_settings.h: bringing what depends on the request settings up to date after a
// change of model, account, effort, settings or model lists: whether the effort in force differs
// from the saved one, and whether the settings hold unwritten edits; UI thread only.
#pragma once

#include "app/app_state.h"

namespace quarnel::app {

void app_refresh_request_settings(AppState& state);

} // namespace quarnel::app
