// transcript/agy_events.h: the steps of a turn delegated to the agy back end in the transcript: a
// thought as a dim line, a tool call as a pending row from its start to its result, and its head
// line with the error or a preview of the output when it ends. UI thread only.
#pragma once

#include <string>

#include "accounts/agy/step.h"
#include "app/fwd.h"

namespace quarnel::transcript {

// "[agy] " and the call's name, then a space and the detail when there is one (sanitized).
std::string agy_call_line(const accounts::AgyStep& step);

// One delegate step: a thought, a call's start, or its result (done or failed).
void agy_event_apply(app::AppState& state, const accounts::AgyStep& step, app::Instant now);

} // namespace quarnel::transcript
