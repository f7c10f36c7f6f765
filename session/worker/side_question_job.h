// session/worker/side_question_job.h: the worker's part in a side question (/btw) that waits in
// the session's side slot: a session without a provider, or a connection whose wire takes no
// side question, answers it at once with the reason. The worker's thread; the slot is locked.
#pragma once

#include "agent/agent_state.h"
#include "turn/run/turn_context.h"

namespace quarnel::session {

// True when the waiting side question was answered here; false when there is no slot or the
// question goes on over the session's connection on its own thread.
bool side_question_job(agent::AgentState& agent, const turn::TurnConnection& connection);

} // namespace quarnel::session
