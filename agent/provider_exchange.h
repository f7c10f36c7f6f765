// agent/provider_exchange.h: one provider exchange of the agent loop: the dialect turn, the
// corrections of refused controls sent again at once, and the retry policy; used on the agent
// loop's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "ai/stream/wire_dialect.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_LIMIT_CAME_DOWN = "the output limit came down to {} tokens";
inline constexpr std::string_view TEXT_LIMIT_NOT_TAKEN = "output limit {} is not taken by {}: {} tokens for this session";

// The failure text the corrections read: a ProviderText with status 400, 413, 415 or 422, a
// ProviderCoded message, or the message of an answer's stream failure.
std::optional<std::string> exchange_failure_text(const ExchangeResult& result);

// The lowered output limit a complaint about the limit `limit` asks for, and whether the text
// itself named it; none when the text is no limit complaint or the limit is 1024 or less.
struct LimitComplaint {
    uint32_t limit = 0;
    bool from_text = false;
    bool operator==(const LimitComplaint&) const = default;
};
std::optional<LimitComplaint> output_limit_complaint(std::string_view text, uint32_t limit);

// Whether a failure text may be read as a complaint about the output limit: silkcompute's
// generic "invalid_request" code says nothing about the limit by itself, unless a lower limit is
// already known.
bool output_limit_complaint_counts(std::string_view provider, std::string_view text, bool lower_limit_known);

// Applies the person's effort word: a level word (or none, meaning off) goes into the active effort
// slot and the model record; an unknown word changes no level. The word always replaces the stored
// one, and the mark that the person pinned the effort is cleared.
void agent_effort_word_set(AgentState& agent, std::optional<std::string_view> word);

// Obtains one answer for the request the agent state describes; fills `result`.
void provider_exchange_run(ExchangeResult& result, AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect,
                           TurnListener& listener);

} // namespace quarnel::agent
