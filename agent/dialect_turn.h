// agent/dialect_turn.h: one request of the agent state written in the connection's wire
// dialect, sent by connection kind, and its stream turned into one exchange result; used on the
// thread that holds the agent state and the connection (chunks are decoded on the reading thread).
#pragma once

#include "ai/stream/wire_dialect.h"
#include "ai/dialects/provider_request.h"
#include "ai/turn_stream.h"
#include "agent/account_provider.h"
#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "agent/request_parts.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr uint8_t STOP_REASON_DEGENERATE = 9;

// An extension's refusal of a request, before its reason.
inline constexpr std::string_view TEXT_EXTENSION_FORBIDDEN = "the request was forbidden by an extension: ";
inline constexpr std::string_view TEXT_OPTION_PICKER_NO_TURN =
    "this model answers by picking from options rather than with text: it cannot lead a turn — appoint it the "
    "checker (`/permissions checker`)";
inline constexpr std::string_view TEXT_NO_TURN = "this provider leads no turn of its own: its dialect writes no request body";
inline constexpr std::string_view TEXT_STREAM_DROPPED =
    "network: the stream ended before the answer did — the connection dropped";
inline constexpr std::string_view TEXT_ANTIGRAVITY_EMPTY = "Antigravity ended the answer without text";
inline constexpr std::string_view TEXT_ADVICE_OUT_OF_CREDITS = "out of credits — top up the balance";
inline constexpr std::string_view TEXT_ADVICE_PLAN_USED =
    "the plan's month is used up and the credit balance does not cover the request — top up or wait for the plan "
    "to renew";

// Sends one request and fills `result`; every event goes to `events`.
void dialect_turn_run(ExchangeResult& result, AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect,
                      TurnListener& events);

// The price of the server-side searches of an answer that reported none of its own: per search
// for xai and openai over OpenAI Responses and for google's gemini-3 models over generateContent
// (saturating); any other answer with searches is marked as partly priced.
void server_search_cost_apply(ai::Usage& usage, std::string_view provider, ai::WireDialect dialect, std::string_view model);

// True when the stream's degenerate mark is set or a text or thinking block ends in a loop.
bool turn_blocks_degenerate(const ai::TurnStreamState& state);

// The HTTP status a failure text names ("the provider answered 429: ..."), if any.
std::optional<uint16_t> provider_answer_status(std::string_view text);

// The payment advice that three providers' 402 failures carry after a line break.
std::string billing_advice_add(std::string text, std::string_view provider);

} // namespace quarnel::agent
