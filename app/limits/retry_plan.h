// app/limits/retry_plan.h: what a failed turn waits for before the UI continues it by itself:
// the failure sorted into a RetryClass, the wait for a met limit or a lost network, and the
// banner that tells it (Esc cancels); UI thread.
#pragma once

#include "state/settings/settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::app {

enum class RetryClass : uint8_t { Network = 0, Limit = 1, Person = 2 };

// The scheduled automatic continuation and its banner.
struct RetryWait {
    std::string text;
    std::chrono::steady_clock::time_point due;
    RetryClass retry_class = RetryClass::Person;
};

// Limit when `limit_met` (the usage record saw a met limit this turn) or the text says so;
// Network for an unreachable provider; Person for what only a person can mend.
RetryClass retry_class_of(std::string_view failure, bool limit_met);

// Seconds to wait for a met limit: until the reset the text names, plus 5 s (a reset already
// passed is read as a second from now); 60 s when it names none.
uint64_t limit_wait_seconds(std::string_view failure, uint64_t now_unix);
// 15 s doubling per earlier attempt, at most 300 s.
uint64_t network_wait_seconds(uint32_t attempts_before);

// The fields the retry plan owns.
struct RetryRecord {
    std::optional<RetryWait> retry_wait;
    uint32_t retry_attempts = 0; // saturating
};

struct RetryInputs {
    std::optional<std::string_view> failure; // none: the turn ended without an error
    bool limit_met = false;
    uint8_t turn_running = 0; // 2: the person stopped the turn
    state::SettingToggle auto_continue = state::SettingToggle::Unset;
    std::chrono::steady_clock::time_point now;
    uint64_t now_unix = 0;
    // The auto-turn gate asked about a retry: true when the run of automatic turns is spent.
    std::function<bool()> gate_spent;
};

// Sets or clears the wait after a turn.
void turn_retry_plan(RetryRecord& record, const RetryInputs& in);

} // namespace quarnel::app
