// app/models/effort_note_view.h: the short note beside an effort level where it does not go out
// as chosen, for the status row (from what the last request sent) and for the /effort window's
// levels (as a request would send them), by what the last request's resolution, else the
// current model's probe, says of its provider; and the record of what that request sent. UI
// thread only.
#pragma once

#include "agent/effort_notes.h"
#include "app/app_state.h"

#include <optional>
#include <string>
#include <vector>

namespace quarnel::session {
struct TurnStreamRequestSent;
}

namespace quarnel::app {

// Unknown without a probe of the current model and account; `levels` gets the words it lists.
agent::EffortProviderMode effort_provider_mode(const AppState& state, std::vector<std::string>& levels);

// Keeps what the session's last request sent, as the end of its step reported it.
void sent_request_apply(AppState& state, const session::TurnStreamRequestSent& sent);

// The request the last turn sent, when it went to the current model and account; else null.
const SentRequest* sent_request_for_current(const AppState& state);

// How the chosen level reached the provider, after a request resolved against the model's
// capabilities on the current model and account: the effort control's description, then, where
// the level did not go out as chosen, " · sent: " what went and " — " why. None without such a
// request.
std::optional<std::string> effort_sent_status(const AppState& state);

// The note for `chosen` after a request that sent `sent`; none when it went as chosen.
std::optional<std::string> effort_sent_note(const AppState& state, ai::EffortLevel chosen, const SentRequest& sent);

// The note for a level offered in the /effort window: a request sends a level only when the
// provider lists it, and "off" by sending none; without a probe it sends the level as chosen.
std::optional<std::string> effort_choice_note(const AppState& state, ai::EffortLevel chosen);

} // namespace quarnel::app
