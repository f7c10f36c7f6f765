// app/models/rotation.h: stepping through the `rotation` of settings.toml with a key, and telling
// once, when a burst of steps has settled, which model the session (or its next turn) runs on;
// UI thread only.
#pragma once

#include "app/ui_action.h"
#include "app/fwd.h"

#include <optional>
#include <string>

namespace quarnel::app {

// The rotation entry of the current model, with the selected composite's label.
std::optional<size_t> rotation_find_current(const AppState& state);
// "model M @ A", with the rotation position when the current model stands in it.
std::string app_model_switch_label(const AppState& state);
// Appends the uncached-history note to a notice being built, when due.
void app_history_cache_note(AppState& state, std::string& notice);

// One press of the rotation key: the switch action, or Nothing after a notice.
UiAction app_rotation_step(AppState& state, bool forward, Instant now);

// Settles and announces a pending burst: at turn start, on each draw pass and after the
// worker's answers.
void app_advance_rotation(AppState& state, Instant now, bool at_turn_start);

} // namespace quarnel::app
