// transcript/stream_apply.h: the transcript stream application: each event of a
// running turn, posted by the session as a `TurnStream` app event, applied to the app state's
// live turn and to the transcript (styled lines and output log). UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "session/fwd.h"

namespace quarnel::transcript {

// Applies one event at `now`. Never fails; texts from the provider or tools are sanitized before
// they reach a line.
void stream_event_apply(app::AppState& state, session::TurnStreamUpdate&& event, app::Instant now);

// The live-turn state put back into its shape for a new turn (the reset of the live
// view): sums, flags, pending calls and banner cleared, the turn's start and cost base noted.
void stream_turn_begin(app::AppState& state, app::Instant now);

// The end of the turn: the live answer closed, the calls that never completed dropped, and the
// signature line drawn under the turn (after "⨯ interrupted" when the person stopped it).
void stream_turn_end(app::AppState& state, app::Instant now);

// The UI-language text of one of the two refusals of `send_message` or of a broadcast's delivery
// summary, or none.
std::optional<std::string> letter_refusal_text(std::string_view output);

// Steps 4 and 5 of a thinking delta: the piece appended to the display copy without "**", the
// copy cut back to about 2048 bytes once over 4096.
void thinking_view_append(std::string& view, std::string_view piece);

} // namespace quarnel::transcript
