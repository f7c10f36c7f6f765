// agent/agent_loop.h: one request of the person run to its end: exchanges one after another,
// tool calls run as batches with their results in the history, empty answers asked again, final
// answers checked, and the step limit ending the work with a summary. Runs on the caller's thread,
// which also receives the listener's events.
#pragma once

#include "ai/content_block.h"
#include "ai/rate_limit.h"
#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "agent/run/turn_services.h"
#include "agent/step_helpers.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_EMPTY_ASKING_AGAIN = "the model sent back an empty answer; asking again";
inline constexpr std::string_view TEXT_EMPTY_TWICE = "the model sent back an empty answer twice — send the message again";
inline constexpr std::string_view TEXT_SEARCH_PAUSED = "server search paused; continuing";
inline constexpr std::string_view TEXT_CALL_INTERRUPTED = TEXT_CALL_NOT_RUN_INTERRUPTED;
inline constexpr std::string_view TEXT_CALL_STEPS_SPENT = "the call was not run: the limit on steps is spent";
inline constexpr std::string_view TEXT_STEPS_LEAD = "the limit on steps (";
inline constexpr std::string_view TEXT_STEPS_SPENT =
    "{}{}) is spent: the model sums up what is done and what is left — `steps` in settings.toml raises it";

// Runs the request. `blocks` go with the prompt into the person's message.
TurnResult agent_loop_run(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                          std::vector<ai::ContentBlock> blocks, TurnListener& listener);

// Whether the context gate fires for a prompt of `prompt_size` tokens.
bool context_gate_fires(const ContextGate& gate, uint64_t prompt_size);

// Before a run's first request: the context gate (loaded from the model's limits when it was not
// yet) tested with the history's estimate plus `extra_tokens` (the prompt about to join it). The
// share of the window it reached when it fires (0 when the window is unknown), else none.
std::optional<uint64_t> context_gate_before_run(AgentState& agent, uint64_t extra_tokens);

// What a failure of the run becomes: after a context overflow (or a second empty answer) the
// session's history folding compacts the history and the run goes on with one more step; without
// it every failure is handed up as it is, and no empty answer goes on.
FoldOutcome compact_and_rerun(AgentState& agent, TurnError error, uint32_t step);

// Whether the connection's rate-limit snapshot is reported after an exchange: one of its four
// counts or its percentages flag is present (a window length or reset time alone says nothing).
bool rate_limit_snapshot_reported(const ai::RateLimitSnapshot& limits);

// A stream failure reported inside an answer as the run's failure.
TurnError stream_failure_error(const StreamFailure& failure);

} // namespace quarnel::agent
