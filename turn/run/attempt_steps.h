// turn/run/attempt_steps.h: the steps around one attempt of a turn that need no front end: the
// pause before a network retry and the wait a person can cancel, and the failure texts of an
// attempt. (The roll-back of a cancelled attempt, the recalled memory taken out after a refusal
// and the /compact hint belong to the agent loop's run wrappers, agent/run/run_wrappers.h.) The
// thread that runs the turn.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace quarnel::turn {

inline constexpr std::string_view TEXT_NOT_SENT = "the message was not sent: {}";
inline constexpr std::string_view TEXT_SESSION_NOT_RECORDED = "the session was not recorded: {}";
// A wait checks the cancel flag at least this often.
inline constexpr std::chrono::milliseconds TURN_WAIT_SLICE{100};

// The pause before the n-th network retry (n from 1): 1, 2, 4, 8, 16, then 30 seconds.
uint64_t network_retry_pause_seconds(uint32_t retry);

// Sleeps `duration` in slices of at most 100 ms on a condition variable; false as soon as the
// cancel flag is seen raised, true when the time has passed.
bool turn_wait_cancellable(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel);

} // namespace quarnel::turn
