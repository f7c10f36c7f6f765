// app/models/effort_probe.h: the effort levels a model answered to a probe, kept for the current
// model and account, after which the model's figures are worked out again. UI thread only.
#pragma once

#include "app/app_state.h"

namespace quarnel::session { // session/app_event.h
struct EffortProbeRecord;
struct AppEventModelEffortsLoaded;
}

namespace quarnel::app {

// The probe's effort set: its own flags, the levels it names and the known bit; a probe that
// learned nothing gives its flags alone.
ai::EffortSet effort_probe_set(const session::EffortProbeRecord& probe);

// Stores the probe when it is about the current model and account (and then takes the payload's
// tier mode); any other probe is dropped and changes nothing.
void effort_probe_apply(AppState& state, session::AppEventModelEffortsLoaded&& event);

} // namespace quarnel::app
