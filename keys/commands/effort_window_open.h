// keys/commands/effort_window_open.h: `/effort` without words (and Ctrl+T): the effort window
// rebuilt for the current model (its levels, output limits, speed tiers and context windows with
// the current value of each under the cursor), after a notice when the model has one level only.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// A token count as the window labels it: below 1,000 as it is; then N "k" (by 1024 for a multiple
// of 1024 that is no multiple of 1000, else by 1000); from 1,000,000 on N "M".
std::string token_count_label(uint64_t tokens);

// The output limits offered: 0 (automatic) and 8192 to 1048576 by powers of two, with the model's
// output ceiling merged in (0: unknown, nothing changes).
std::vector<uint64_t> output_limit_choices(uint64_t ceiling);

// A value merged into a sorted list of choices: an equal entry is kept, an entry with the same
// label is replaced by it, else it is inserted at its place. 0 changes nothing.
void token_choice_merge(std::vector<uint64_t>& choices, uint64_t value);

// The context windows offered before the session's own is merged in.
std::vector<uint64_t> context_window_choices();

// How the chosen level reaches the provider: after a request resolved on the current model and
// account, its effort control and, where the level did not go as chosen, what was sent and why;
// else the levels the model takes joined by "·" and where that ladder comes from.
std::string effort_status_line(const app::AppState& state);

// Opens the window; the outcome only asks for a redraw.
KeyOutcome slash_effort(app::AppState& state);

} // namespace quarnel::keys
