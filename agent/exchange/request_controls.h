// agent/exchange/request_controls.h: the controls a request carries besides the conversation
// (output limit, effort and thinking, service tier, verbosity, the configuration update, context
// management), in the form the dialect writers read, from what the exchange's model resolution
// settled; used on the thread that holds the agent state.
#pragma once

#include "accounts/capability/resolver/controls.h"
#include "ai/stream/wire_dialect.h"
#include "ai/dialects/provider_request.h"
#include "agent/agent_state.h"
#include "agent/capability_wiring.h"
#include "agent/prompt_cache_profile.h"
#include "agent/request_assembly.h"

#include <cstdint>

namespace quarnel::agent {

// The writers' controls for one request in `dialect`. `output_limit` is the settled output limit
// (0: none sent) and `context_clearing` whether request assembly gave context-management values.
// Records in the agent state which of the refusable controls the request carries.
ai::RequestControls request_controls_build(AgentState& agent, ai::WireDialect dialect, uint32_t output_limit,
                                           bool context_clearing);

// What the connection's wire adjustments let the writers send: a temperature, the prompt-cache
// key, cache breakpoints on a chat request, the "@" before the model name, a prefill marked
// "partial", the model's thoughts on a Gemini connection.
void request_adjustments_apply(const WireAdjustments& adjustments, ai::RequestControls& controls);

// Whether the request's controls carry the bound record's "24h" prompt-cache retention.
bool request_retention_24h(const AgentState& agent);
// The prompt-cache profile of the agent's account and model.
PromptCacheProfile prompt_cache_profile_for(const AgentState& agent);

// The resolution's thinking mode in the writers' form (a native word becomes a custom mode).
ai::ThinkingMode request_thinking_mode(const ai::capability::ThinkingMode& mode);
// The resolution's thinking mode (when it settled one) and budget onto the controls.
void request_thinking_apply(const accounts::EffectiveControls& effective, ai::RequestControls& controls);

} // namespace quarnel::agent
