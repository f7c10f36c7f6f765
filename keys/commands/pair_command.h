// keys/commands/pair_command.h: `/pair`: two models taking turns on one task. Its words start,
// pause, resume, pass, stop or show the pair; a start or a hand-over starts the partner's turn.
// UI thread.
#pragma once

#include <optional>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

KeyOutcome pair_command(app::AppState& state, std::string_view words);

// A pair is set and running or paused: the person's messages are the pair's.
bool pair_running(const app::AppState& state);

// The models window's Enter while a `/pair` start waits for partner B: none when no start waits;
// else the model under the cursor becomes partner B (a model equal to A is refused and the start
// keeps waiting) and the pair starts.
std::optional<KeyOutcome> pair_partner_pick(app::AppState& state, std::string_view model);
// The models window closing: a start waiting for partner B is dropped, and the person told.
void pair_partner_cancel(app::AppState& state);

} // namespace quarnel::keys
