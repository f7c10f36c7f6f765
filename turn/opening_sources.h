// turn/opening_sources.h: what the opening notes of a request take from the tool side: the note on
// background jobs that ended and subagents that finished, and the check on jobs still running.
// Installed into the agent with its tool context; any thread (each table is locked on its own).
#pragma once

#include "agent/agent_state.h"
#include "agent/run/opening_notes.h"
#include "tools/dispatch/tool_context.h"
#include "tools/jobs/job_table.h"

#include <memory>
#include <optional>
#include <string>

namespace quarnel::turn {

// The jobs that ended and were not reported yet (they count as reported now, and the table's
// waiters are told), then the finished subagent answers (taken out of the queue), two line feeds
// between; none when neither has anything.
std::optional<std::string> background_results_note(tools::JobTable* jobs, agent::SubagentResultsQueue* subagents);

// Gives the agent's opening notes the tool context's job table and the session's subagent queue.
void opening_sources_install(agent::AgentState& agent, const std::shared_ptr<tools::ToolContext>& context);

} // namespace quarnel::turn
