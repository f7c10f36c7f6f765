// agent/exchange_retry.h: whether a failed send of an exchange is handed up or sent again
// after a wait, and the wait itself; used on the agent loop's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "agent/turn_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The exchange's counters that the policy reads and writes.
struct ExchangeRetryState {
    uint32_t failures = 0;
    uint32_t stalls = 0;
    bool text_shown = false;
};

// A stalled stream: the transport's idle time-out.
bool exchange_result_is_stall(const ExchangeResult& result);

// Whether the kind of failure may be sent again (the budget aside): transient HTTP statuses and
// network failures, retryable stream-error codes, never quota or billing failures unless they
// also speak of temporary capacity.
bool exchange_failure_retryable(const ExchangeResult& result);

// The wait before the next send, in seconds.
uint32_t exchange_retry_wait_seconds(const ExchangeResult& result, std::optional<uint32_t> retry_after,
                                     uint32_t failures);

// The Retry-After value of the connection's last answer, when it kept one; for a Devin exchange
// that failed at its AssignModel call, the delay that call asked for.
std::optional<uint32_t> connection_retry_after(const ProviderConnection& connection);

// The failure's first line as the retry notice shows it (at most 480 characters).
std::string exchange_retry_notice_text(const ExchangeResult& result);

// The policy: true when the exchange should send again (after the notice and the wait, which it
// has done); false when `result` (possibly replaced by the went-silent failure) is handed up.
bool exchange_retry_decide(ExchangeResult& result, AgentState& agent, const ProviderConnection& connection,
                           ExchangeRetryState& counters, TurnListener& listener);

} // namespace quarnel::agent
