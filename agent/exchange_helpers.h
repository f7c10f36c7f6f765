// agent/exchange_helpers.h: small helpers around exchanges: the conversation thread id some
// providers take, whether a side job may reuse the conversation, and what the agent re-derives when
// it starts on a history. Used on the agent's thread.
#pragma once

#include "ai/content_block.h"
#include "ai/stream/wire_dialect.h"
#include "agent/history_composition.h"
#include "agent/history_facts.h"
#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace quarnel::agent {

struct AgentState;
struct PermitSession;

// Makes the thread id once, "quarnel-PID-NANOSECONDS-COUNTER", for the providers that take one
// (codex, openai, ultramarine, antigravity, abliteration) and the ultramarine-1 models.
void agent_thread_id_ensure(AgentState& agent);

// Whether a side job may reuse the conversation: a dialect that writes bodies, not a delegated back
// end, and a context below 80 % of the window (`context_tokens` estimated by the caller).
bool side_job_may_fork(const AgentState& agent, ai::WireDialect dialect, uint64_t context_tokens);

// Starts the agent on a history (a resume or a rewind): the history installed, the goal text
// found, the keep index set past the last folded-calls note, and the optional tool families grown
// again from what the history shows unless a restored outline will, the last turn's marks and
// counters (the agent's and the batch runner's) dropped, and the permission state's session reset.
// Answers the goal text. `facts`, when given, are what the history shows a use of (a resume's
// checkpoint kept them): the families come from them, and the history is not read for them.
std::string agent_adopt_history(AgentState& agent, std::vector<ai::ChatMessage> history,
                                const HistoryFacts* facts = nullptr);

// The agent's own context items (prompt, tools, instructions and the like), counted by the
// session worker that holds them.
using ContextItemsCollector = std::function<Result<std::vector<CompositionRow>>(const AgentState&)>;
void context_items_collector_install(ContextItemsCollector collector);

// What fills the context: the agent's own items followed by the history's counts by kind
// (`first_is_summary`: the history opens with a compaction summary). Without a collector the own
// items are "not available yet", and so is the list.
Result<std::vector<CompositionRow>> agent_context_items(const AgentState& agent, bool first_is_summary);

} // namespace quarnel::agent
