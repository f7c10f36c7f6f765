// turn/tool_filter_services.h: a session's allowed-tool filter over the whole agent: the offered
// rows and the agent's own services, then the services of its batch's tool context behind the
// tools that went, so that a session without a tool holds nothing that serves it.
#pragma once

#include "agent/agent_state.h"
#include "tools/dispatch/tool_context.h"

#include <span>
#include <string>

namespace quarnel::turn {

// Drops the tool context's services whose tools are all gone: the web client (neither web tool),
// image generation, the job table (`job_output`), the memory store (`memory_search`), the session
// search index, the schedules (neither `cron_create` nor `remind`), the books and the Linear client.
void tool_context_filter(tools::ToolContext& context, std::span<const std::string> allowed);

// agent_apply_tool_filter, then tool_context_filter over the agent's batch runner, when it has one.
void session_tool_filter_apply(agent::AgentState& agent, std::span<const std::string> allowed);

} // namespace quarnel::turn
