// agent/request_parts.h: what request assembly hands to the dialect writers and to a
// connection that leads the whole turn itself, and the own-turn path that hands it over; the parts
// borrow the session's texts and lists for the call. Used on the agent's thread.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"
#include "ai/stream_event.h"
#include "agent/connection_result.h"
#include "agent/history_scans.h"
#include "agent/request_assembly.h"
#include "agent/turn_records.h"

#include <optional>
#include <span>
#include <string_view>

namespace quarnel::agent {

struct PreparedRequest;       // agent/request_prepare.h
struct RequestAssemblyState;  // agent/request_prepare.h
struct RequestPrepareInputs;  // agent/request_prepare.h

struct RequestParts {
    const ai::RequestControls* controls = nullptr; // none: every control at its default
    std::string_view model;
    std::string_view provider;
    std::string_view system_prompt;
    // The stable head's end in a prompt made by the full persona composition; the OpenAI
    // Responses writer splits the prompt there. None: the writer takes the prompt whole.
    std::optional<size_t> system_split;
    std::span<const ai::ChatMessage> history;
    // What a kept scan read of `history` for the body (its room, its blank texts); none: the writer
    // reads the messages for it.
    std::optional<HistoryBodyReading> history_read;
    std::span<const ai::OfferedToolRow> tools;
    bool server_search_on = false;
    std::optional<double> temperature;
    std::optional<double> top_p;
    const ai::ContextClearing* context_clearing = nullptr;
    ForeignThinkingScan foreign_thinking;
    std::string_view thread_id; // on the own-turn path
    std::string_view prompt_cache_key; // empty: none sent
    // The request asks for prompt caching (breakpoints on the system prompt and the last message);
    // the writers place them only where the controls allow cache marks.
    bool prompt_caching = false;
    // Text the answer is to continue (an assistant prefill); only the chat completions writer
    // sends one.
    std::optional<std::string_view> prefill;
};

// The parts of a prepared request; they borrow `prepared`, `model` and `history`.
RequestParts request_parts_of(const PreparedRequest& prepared, const TurnModel& model, std::string_view account,
                              std::span<const ai::ChatMessage> history, const ai::RequestControls* controls);

// Forgets an HTTP connection's per-conversation state (the agent service's paused Run and what
// was sent for it) so that the next send opens a new conversation; the others keep none.
void connection_conversation_reset(HttpProvider& http);

// The own-turn path: prepares the request, starts the connection's conversation afresh when the
// session or the call asks for it, hands over the request options and the thread id, and lets the
// connection's agent service run the whole turn. NotApplicable when the connection leads no turn.
ConnResult<LeadTurnOutcome> delegated_turn_request_run(RequestAssemblyState& state, TurnModel& model,
                                                       const RequestPrepareInputs& in,
                                                       std::optional<uint32_t>& lowered_cap,
                                                       const ai::RequestControls* controls,
                                                       ProviderConnection& connection, bool reset_asked,
                                                       std::string_view thread_id, ai::StreamEventSink events);

} // namespace quarnel::agent
