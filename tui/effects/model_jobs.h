// tui/effects/model_jobs.h: the session worker's share of the model the UI runs on: a model
// switch effect turned into the worker's switch job, the switch a picker sync queued, and the
// effort ladder a refresh of the model's figures left for the worker. UI thread only.
#pragma once

#include "app/app_effect.h"
#include "app/fwd.h"
#include "session/worker/session_job.h"
#include "tui/effects/settings_writer.h"

namespace quarnel::tui {

// The worker's switch job for the effect: its reference and the settings' per-model efforts.
session::SessionJob model_switch_job_of(const app::EffectSwitchModel& effect);

// The switch the picker sync queued, as its effect, taken out of the state; none when none waits
// (or what waits is no switch).
std::optional<app::EffectSwitchModel> queued_model_switch_take(app::AppState& state);

// Hands the worker what waits: the queued switch (its switch job), then the pending effort update
// (the model's ladder and level, SessionJob 8; and, when the level is a configured one the model
// may take beyond its list, SessionJob 43 keeping it for the model). Each is taken once; a job
// the worker cannot take is dropped.
void model_jobs_step(app::AppState& state, const JobPost& post);

} // namespace quarnel::tui
