// app/models/effort_note_view.h: the short note beside an effort level where it does not go out
// as chosen, for the status row (from what the last request sent) and for the /effort window's
// levels (as a request would send them), by what the current model's probe says of its
// provider. UI thread only.
#pragma once

#include "agent/effort_notes.h"
#include "app/app_state.h"

#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

// Unknown without a probe of the current model and account; `levels` gets the words it lists.
agent::EffortProviderMode effort_provider_mode(const AppState& state, std::vector<std::string>& levels);

// The note for `chosen` after a request that sent `sent`; none when it went as chosen.
std::optional<std::string> effort_sent_note(const AppState& state, ai::EffortLevel chosen, const SentRequest& sent);

// The note for a level offered in the /effort window: a request sends a level only when the
// provider lists it, and "off" by sending none; without a probe it sends the level as chosen.
std::optional<std::string> effort_choice_note(const AppState& state, ai::EffortLevel chosen);

} // namespace quarnel::app
