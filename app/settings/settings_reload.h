// app/settings/settings_reload.h: the settings follow-up over the app state: what a new read of
// settings.toml changes in the running session, and the report the effect executor carries out;
// UI thread only.
#pragma once

#include "agent/settings/load_checked.h"
#include "app/ui_action.h"
#include "app/fwd.h"

namespace quarnel::session { // session/app_event.h
struct SettingsReloaded;
}

namespace quarnel::app {

// Applies one read of the file made at `read_at`.
SettingsReloadReport app_settings_reload(AppState& state, agent::SettingsLoadResult read, Instant read_at);

// The same for the session's reload event, which carries the parsed record without its warnings.
SettingsReloadReport app_settings_reloaded(AppState& state, session::SettingsReloaded&& reloaded, Instant now);

} // namespace quarnel::app
