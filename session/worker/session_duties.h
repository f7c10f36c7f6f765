// session/worker/session_duties.h: the session's user-selected duties (a role's text the model
// follows for the whole session), as the request assembly reads them. The worker's thread, or the
// run set-up's. The duties block itself is placed by `agent::persona_system_prompt_short`.
#pragma once

#include <optional>
#include <string>

#include "agent/agent_state.h"

namespace quarnel::session {

// Makes the text (none: no duties) the session's duties; the same text again changes nothing, so
// the composed prompt's cache stays warm. A change also takes a body parked in the session's side
// slot back as the (emptied) request body buffer (`agent::request_buffer_reclaim`), and, while a
// turn runs, marks whether the duties now differ from those the turn was built with (setting them
// back clears the mark).
// True when the duties changed.
bool session_set_duties(agent::AgentState& agent, const std::optional<std::string>& duties);

} // namespace quarnel::session
