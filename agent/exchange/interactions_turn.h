// agent/exchange/interactions_turn.h: the Gemini Interactions side of a dialect turn: which
// stored interaction a request may continue, the checks a finished Interactions stream must pass,
// and the record of the interaction an answer completed; used on the thread that holds the agent
// state.
#pragma once

#include "ai/dialects/interactions_request.h"
#include "ai/dialects/interactions_stream.h"
#include "ai/turn_stream.h"
#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "agent/request_assembly.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_INTERACTIONS_UNCONFIRMED = "Gemini Interactions ended before confirming the response.";

// The identity value of the connection a stored interaction belongs to: the capability identity of
// an HTTP connection; empty for other kinds and without an identity.
std::string interactions_connection_identity(const AgentState& agent, const ProviderConnection& connection);

// Keeps the stored interaction for a request over `identity`: the record is reused for the same
// identity, started afresh for another one, and dropped when there is none. The store flag is set
// exactly when a record is kept.
ai::InteractionsStore previous_interaction_take(std::optional<PreviousInteraction>& previous, std::string_view identity);

// Releases the stored interaction.
void previous_interaction_drop(std::optional<PreviousInteraction>& previous);

// The failure text of a finished stream that may not be taken: one that ended without confirming
// (no stop reason, a degenerate or looping answer), or one whose function calls name a tool the
// request did not offer or reuse a call id of the history. None when the stream is sound.
std::optional<std::string_view> interactions_stream_check(const ai::TurnStreamState& state, bool degenerate,
                                                          const ai::InteractionsStreamState& decoded,
                                                          std::span<const std::string> offered_tools,
                                                          std::span<const ai::ChatMessage> history);

// Records the interaction an answer completed: its id, and the input items of the history with
// the answer after it, which the next request must re-write to exactly these bytes to continue it.
void interactions_commit(PreviousInteraction& previous, std::string interaction_id,
                         std::span<const ai::ChatMessage> history, const ai::ChatMessage& answer);

} // namespace quarnel::agent
