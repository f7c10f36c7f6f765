// turn/run/attempt_steps.h: the steps around one attempt of a turn that need no front end: the
// pause before a network retry and the wait a person can cancel, the roll-back of a cancelled
// attempt that produced nothing, the recalled memory taken out again after a refusal, and the
// failure texts of an attempt. The thread that runs the turn.
#pragma once

#include "ai/content_block.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_NOT_SENT = "the message was not sent: {}";
inline constexpr std::string_view TEXT_COMPACT_HINT =
    "/compact will shorten the history: it seems not to fit the model's window";
inline constexpr std::string_view TEXT_SESSION_NOT_RECORDED = "the session was not recorded: {}";
inline constexpr std::string_view TEXT_AGY_OWN_TOOLS =
    "agy-cli runs its own tools; this context requires quarnel permissions. Select a native provider.";
// A wait checks the cancel flag at least this often.
inline constexpr std::chrono::milliseconds TURN_WAIT_SLICE{100};

// The pause before the n-th network retry (n from 1): 1, 2, 4, 8, 16, then 30 seconds.
uint64_t network_retry_pause_seconds(uint32_t retry);

// Sleeps `duration` in slices of at most 100 ms on a condition variable; false as soon as the
// cancel flag is seen raised, true when the time has passed.
bool turn_wait_cancellable(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel);

// A cancelled attempt whose only trace is the person's message: the history goes back to
// `before` messages. True when it did.
bool cancelled_attempt_rollback(std::vector<ai::ChatMessage>& history, size_t before);

// After a refusal: the recalled memory blocks (`<memory from="quarnel">` ... `</memory>`) leave
// every person message from the last one before the attempt (`before` messages) to the end.
void memory_recalls_remove(std::vector<ai::ChatMessage>& history, size_t before);

// The failure text of an attempt: a context overflow gets the /compact hint on a line of its own.
std::string attempt_failure_text(std::string text);

} // namespace quarnel::turn
