// keys/commands/rsi_command.h: `/rsi` and its sub-commands (log, stop, undo, pause, audit, status,
// resume) checked against the RSI slot of the app state, and a task, which starts a turn that asks
// the model to draft a plan (agent::rsi_plan_prompt). UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "app/inquiry_state.h"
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

// Esc and `/stop` while a turn runs: an audit, a drafting plan, a plan waiting for its answer or
// a baseline is cancelled ("rsi cancelled"); an iteration turn or its evaluation pauses the run
// ("paused by interrupt") until `/rsi resume`. False when nothing of the ratchet was under way.
bool rsi_interrupt(app::AppState& state);

// The same while no turn runs, for the work the worker does by itself: an audit, a baseline or
// an evaluation. False in every other phase.
bool rsi_cancel(app::AppState& state);

// The RSI step once an RSI turn ended and no turn runs: a drafted plan read into the "Proposed RSI
// plan" card (or the reason it could not be), an iteration's hypothesis posted for evaluation, a
// failed or stopped iteration pausing the run. NotHandled when no RSI turn ended.
KeyOutcome rsi_turn_settle(app::AppState& state);

// The plan card answered: Start posts the plan to the worker (its commands are judged there
// before the baseline runs them), a clarification drafts it again, anything else cancels it.
KeyOutcome rsi_plan_apply(app::AppState& state, const app::InquiryOutcome& answer);

} // namespace quarnel::keys
