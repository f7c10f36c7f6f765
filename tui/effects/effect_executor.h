// tui/effects/effect_executor.h: the UI thread's share of every effect: two pieces of upkeep on
// each call (the remembered prompt button and deep-research depth), then the effect's own work
// (the settings writer, the worker jobs a settings change needs, the services not built yet
// said so), and whether the worker-side routing must still see the effect. UI thread only.
#pragma once

#include <optional>

#include "app/app_effect.h"
#include "platform/error.h"
#include "tui/effects/settings_writer.h"

namespace quarnel::tui {

struct ExecuteOutcome {
    bool leave = false;           // the main loop ends now (the console hand-overs)
    std::optional<Error> error;   // with `leave`: why, when it failed
    bool used_up = false;         // the worker-side routing must not see the effect
};

// One effect, in the fixed order: the remembered choices, the effect's own work.
ExecuteOutcome app_execute_effect(EffectPlace& place, const app::AppEffect& effect);

// The live `prompt_button` and `deep_depth` that differ from the saved copy are written into
// settings.toml, one key each; the saved copy takes the live value whatever the outcome, so a
// failed write is not tried again until the value changes once more. Failures are silent.
void remembered_choices_save(EffectPlace& place);

// Whether the effect at this position is the worker's to carry out (its routing says when the
// worker cannot); the others are done here or need nothing.
bool effect_for_worker(const app::AppEffect& effect);

} // namespace quarnel::tui
