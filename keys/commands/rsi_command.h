// keys/commands/rsi_command.h: `/rsi` and its sub-commands (log, stop, undo, pause, audit, status,
// resume) checked against the RSI slot of the app state, and a task, which starts a turn that asks
// the model to draft a plan (agent::rsi_plan_prompt). UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The RSI slot's phases as the command reads them.
inline constexpr uint8_t RSI_NONE = 0;
inline constexpr uint8_t RSI_AUDITING = 1;
inline constexpr uint8_t RSI_DRAFTING = 2;
inline constexpr uint8_t RSI_AWAITING = 3;
inline constexpr uint8_t RSI_MEASURING = 4;
inline constexpr uint8_t RSI_RUNNING = 5; // 5 and 6 both run the ratchet
inline constexpr uint8_t RSI_PAUSED = 7;

KeyOutcome slash_rsi(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
