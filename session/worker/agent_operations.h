// session/worker/agent_operations.h: small operations on the agent state that the worker's jobs
// share: the model key and the tools list shown to the person. The thread that owns the agent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "agent/agent_state.h"

namespace quarnel::session {

// "MODEL@ACCOUNT", or the model alone when the session names no account.
std::string agent_model_key(const agent::AgentState& agent);

// The offered tools, then the session's other tools (MCP), each as (name, description), in
// their order.
std::vector<std::pair<std::string, std::string>> agent_tool_pairs(agent::AgentState& agent);

} // namespace quarnel::session
