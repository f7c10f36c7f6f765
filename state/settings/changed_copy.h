// state/settings/changed_copy.h: what a session changed in its settings, carried into a record
// read from the file: every key and every per-model entry in which the session's settings differ
// from the baseline they started from; pure, any thread.
#pragma once

#include "state/settings/settings.h"

namespace quarnel::state {

// Copies into `record` every top-level key where `current` differs from `saved`, and every entry
// of the per-model and per-account sections that `current` added, changed or removed against
// `saved` (a removed entry leaves `record` too). What the session did not change stays as the
// record has it, so another program's edits to other keys survive.
void settings_apply_model_entries(Settings& record, const Settings& current, const Settings& saved);

} // namespace quarnel::state
