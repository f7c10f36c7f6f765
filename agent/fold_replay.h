// agent/fold_replay.h: a resumed session folds its restored history at the marks its saved state
// recorded, so that the next request carries the same folded prefix, and keeps its prompt-cache
// timing when the cache is still warm. Used on the thread that owns the agent state.
#pragma once

#include <cstdint>
#include <span>

namespace quarnel::agent {

struct AgentState;

// `last_request_ms` and `now_ms` are milliseconds since the Unix epoch (0: the time is unknown);
// `last_input_tokens` is the last request's input (0: unknown).
void fold_replay(AgentState& agent, std::span<const uint64_t> marks, uint64_t last_request_ms,
                 uint64_t last_input_tokens, uint64_t now_ms);

} // namespace quarnel::agent
