// app/turn_begin.h: the start of every turn in the terminal UI: the finished turn's handles
// released, the rotation advanced, the app marked busy and the spending word; the per-turn
// settings as the session worker takes them in. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_action.h"
#include "app/fwd.h"
#include "turn/run/turn_request.h"

namespace quarnel::app {

// The per-turn settings with the values used when the key is unset.
TurnSettings turn_settings_read(const state::Settings& settings);

// What of the per-turn settings the session worker takes in itself before the turn runs: the
// settings as they stand, saved or not, with the fallback chain they name.
turn::TurnSettingsIntake turn_settings_intake(const state::Settings& settings);

// The spending word of the current account (the fullest usage window, in percent), or none for a
// `codex` model on an account whose figures the worker has not reported yet.
std::optional<uint32_t> turn_spending_word(const AppState& state);

// The busy clock stops once nothing keeps the session busy (no side job, no question waiting).
void app_busy_settle(AppState& state);

// Releases what the finished turn held: running flags, the idle timer when nothing else is
// active, its retry wait, the pending tool records and the deferred notices.
void app_clear_turn_handles(AppState& state);

// Puts the app into the turn-running shape and builds the turn's start record.
TurnJob app_turn_begin(AppState& state, std::string_view prompt, std::vector<std::string> attachments, Instant now);

} // namespace quarnel::app
