// app/at_rest.h: whether the app is at rest: no turn, queued or steered words, change of model
// or tool call under way, no background work (unless the caller looks past it), and no window
// over the prompt. The follow-up list takes keys and shows only then. UI thread only.
#pragma once

#include "app/fwd.h"

namespace quarnel::app {

// Background work that keeps the app from resting: a running subagent, a job still running, a
// history fold or a side request at work.
bool app_work_pending(const AppState& state);
// No window, card, sheet or menu covers the prompt.
bool app_no_window_open(const AppState& state);
// `over_work`: background work does not count.
bool app_at_rest(const AppState& state, bool over_work);
// The input line is empty, no attachment waits and the app is at rest with its work counted.
bool prompt_at_rest_empty(const AppState& state);
// The quit guard lets the next quit through: no settings edit waits unwritten, or the person was
// told so once already. The hint "Ctrl+C again — quit" shows only then.
bool quit_guard_passes(const AppState& state);
// A settings edit was made: the reminder that edits are unsaved is due again, and so is the quit
// guard's warning, which named the edits made before it.
void settings_edit_made(AppState& state);

} // namespace quarnel::app
