// session/worker/context_job.h: the fixed part of a request as context rows (the instructions,
// their named parts, the tools), and the `/context` job that measures the session's context and
// makes its gauge text. The thread that owns the agent.
#pragma once

#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/history_composition.h"
#include "session/worker/context_gauge.h"

namespace quarnel::session {

// "instructions" (the system prompt less its named parts), one row per named part, "tools" (how
// many are offered, with their names, descriptions and schemas), without rows of size 0; then the
// history rows of an empty history.
std::vector<agent::CompositionRow> context_rows_fixed(const agent::AgentState& agent);

// The request's tools and skills gathered again; they are offered unless the turn's time limit
// has passed.
void agent_offer_tools_unless_late(agent::AgentState& agent);

// What the context is made of now and how full it is, as the `/context` window shows it; the
// one-line reason when the parts cannot be counted.
std::string context_gauge_job(agent::AgentState& agent);

} // namespace quarnel::session
