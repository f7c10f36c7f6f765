// agent/run/loop_opening.h: the opening and closing steps of a run of the agent loop around
// its exchanges: the person's message and the marks it sets, the connection's per-run
// preparations, the attachment passes, the catalog-refresh worker, the per-run resets and the
// `/deep` artifact path; and, after each exchange, the window probe and the context gate's values.
// Used on the agent loop's thread; the catalog refresh runs on its own "catalog-refresh" thread.
#pragma once

#include "ai/content_block.h"
#include "agent/agent_state.h"
#include "agent/history_facts.h"
#include "agent/history_scans.h"
#include "agent/connection_result.h"
#include "agent/run/turn_services.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The session services the loop calls, or the ones that answer "not available yet".
TurnServices& loop_turn_services(AgentState& agent);

// The swarm member's running mark; nothing when the session is no swarm member.
void loop_swarm_running(AgentState& agent, bool running);

// Records the prompt's addresses (unless the permission state says not to) and counts the turn
// for the code index.
void opening_collect(AgentState& agent, std::string_view prompt);

// Writes the person's message (prompt, blocks, waiting side items) with the opening notes.
void opening_person_message(AgentState& agent, std::string_view prompt, std::vector<ai::ContentBlock> blocks,
                            TurnListener& listener);

// The connection's per-run preparations.
void opening_connection_prepare(AgentState& agent, ProviderConnection& connection);

// When the newest message holds the person's words: their time and the session's prompt counter.
void opening_person_clock(AgentState& agent);
// The messages of `history` holding the person's words (the first one left out when
// `first_not_person`), reading only those added or touched since `scan` was kept, which it keeps
// anew. A test build compares it with a whole count and stops on a difference.
uint64_t person_words_count(ConversationHistory& history, PersonWordsScan& scan, bool first_not_person);

// Starts the opening's scans of a history just installed from what its messages were counted to
// hold (a resumed session's kept counts), instead of its first message.
void history_scans_seed(ConversationHistory& history, HistoryScans& scans, const HistoryCounts& counts);

// Whether the connection reaches the provider's own host.
bool connection_own_host_of(const ProviderConnection& connection, bool http_own_host);

// Joins the catalog-refresh worker: a finished one, or with `wait` a running one after it ends.
// Answers whether the catalog changed; false when no worker ran.
bool catalog_refresh_join(AgentState& agent, bool wait);

// Joins a finished catalog-refresh worker (telling the connection of a changed catalog), then
// starts one when a refresher is waiting and none runs.
void catalog_refresh_step(AgentState& agent, ProviderConnection& connection, bool start);

// The per-run resets, the pending effort change and the marks the newest user message sets.
void opening_per_run_resets(AgentState& agent);

// The `/deep` artifact path named by the newest user message.
void opening_deep_path(AgentState& agent);

// Applies an effort change that arrived in the turn record during a run.
void pending_effort_apply(AgentState& agent);

// After a successful exchange: the window probe (once per run) and the context gate's values.
void exchange_context_observe(AgentState& agent, uint64_t prompt_size);

// The closing steps of every run that got past the prompt check.
void loop_closing(AgentState& agent);

} // namespace quarnel::agent
