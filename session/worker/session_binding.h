// session/worker/session_binding.h: what follows the session when the worker enters another one
// (a new conversation, a resumed one): the id child processes are given and the swarm hub's runs,
// which live beside the journal. The worker's thread.
#pragma once

#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"

namespace quarnel::session {

// Nothing without a journal, nor when its id is the previous one. Otherwise children started
// from now on get the new id, and the swarm hub (when there is one) drops the old session's run
// and takes up the newest run kept beside the new journal, if any.
void session_binding(agent::AgentState& agent, const agent::LiveSession* journal,
                     const std::optional<std::string>& previous_id);

} // namespace quarnel::session
