// keys/commands/rsi_command.h: `/rsi` and its sub-commands (log, stop, undo, pause, audit, status,
// resume) checked against the RSI slot of the app state, and a task, which starts a turn that asks
// the model to draft a plan (agent::rsi_plan_prompt). UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_state.h"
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

// Esc and `/stop` while the worker audits, measures the baseline or evaluates an iteration: the
// measuring is cancelled; an audit or a start is dropped ("rsi cancelled"), a run being evaluated
// waits for `/rsi resume`. False in every other phase.
bool rsi_cancel(app::AppState& state);

// The RSI step once an RSI turn ended and no turn runs: a drafted plan read into the "Proposed RSI
// plan" card (or the reason it could not be), an iteration's hypothesis posted for evaluation, a
// failed or stopped iteration pausing the run. NotHandled when no RSI turn ended.
KeyOutcome rsi_turn_settle(app::AppState& state);

// The plan card answered: Start posts the plan to the worker (its commands are judged there
// before the baseline runs them), a clarification drafts it again, anything else cancels it.
KeyOutcome rsi_plan_apply(app::AppState& state, const app::InquiryOutcome& answer);

} // namespace quarnel::keys
