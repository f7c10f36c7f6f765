// agent/output_limit.h: the per-model values a request settles outside its resolved
// controls (the catalog's output cap, the output limit after learned caps, the service tier)
// and the session's effort level; used on the thread that holds the agent state.
#pragma once

#include "agent/agent_state.h"

#include <cstdint>

namespace quarnel::agent {

// Works out `catalog_output_cap` and `effective_service_tier` once per model: nothing happens
// while `catalog_values_resolved` is set.
void catalog_limits_resolve(AgentState& agent);

// The configured output limit, lowered to a cap learned for the model; 0 stays 0.
uint32_t output_limit_with_learned_cap(const AgentState& agent);

// The output limit a request asks for when none is configured: the model's own limit at the
// session's effort (its family's ladder, within the catalog's cap), never below the run's default.
uint32_t agent_default_output_limit(const AgentState& agent);

// The session's learned-limit key of its current model.
std::string agent_learned_key(const AgentState& agent);

// Sets the effort from a level index 0 ("off") to 5 ("max") and unpins it.
void session_effort_set_level(AgentState& agent, uint8_t level_index);

} // namespace quarnel::agent
