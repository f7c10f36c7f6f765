// keys/post_turn.h: the step between two turns: the cycles that run over many turns (the ultra
// cycle, the boost) take the ended turn in a fixed order, each leaving prompts and phase changes
// in its own record; and the follow-up of an ended ultra cycle's background jobs. The standing
// goal weighs its turn when the goal's report comes; the pair and RSI steps run with the turn's
// end in the app. UI thread only.
#pragma once

#include "app/app_state.h"
#include "app/turn_job.h"

#include <cstddef>
#include <optional>

namespace quarnel::keys {

// The turn's final answer goes to the cycle that reads it; then the ultra step, then the boost's.
void post_turn_drive(app::AppState& state, const app::AppState::TurnEndDue& due, app::Instant now);

// Background jobs still running (the jobs window's rows without an end).
size_t ultra_running_jobs(app::AppState& state);

// An ended ultra cycle left jobs running and a queued message goes next: the person is told, by
// `autonomy`.
void ultra_jobs_check_queued(app::AppState& state, app::Instant ended_at);

// An ended ultra cycle left jobs running and nothing else goes next.
std::optional<app::TurnJob> ultra_jobs_wake(app::AppState& state, app::Instant now, app::Instant ended_at);

} // namespace quarnel::keys
