// ai/rate_limit.h: what an answer or a stream said about an account's limits; a plain value,
// any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace quarnel::ai {

// When the limit's window starts afresh.
struct RateLimitReset {
    enum class Kind : uint8_t {
        None = 0,      // not given
        InSeconds = 1, // `value` seconds after the answer (at most 2^32 - 1)
        At = 2,        // at the Unix time `value`, in seconds
    };
    Kind kind = Kind::None;
    int64_t value = 0;

    bool operator==(const RateLimitReset&) const = default;
};

// An empty snapshot has every optional field absent, percent_based 0 and no reset.
struct RateLimitSnapshot {
    std::optional<uint64_t> requests_remaining;
    std::optional<uint64_t> requests_limit;
    std::optional<uint64_t> tokens_remaining;
    std::optional<uint64_t> tokens_limit;
    // 1 when the numbers are used percentages: tokens_limit is then 1000 and tokens_remaining
    // the share not yet used, in thousandths.
    uint32_t percent_based = 0;
    // The window's length, for percentages; 0 when not given.
    uint32_t window_seconds = 0;
    RateLimitReset reset;

    bool operator==(const RateLimitSnapshot&) const = default;
    bool empty() const { return *this == RateLimitSnapshot{}; }
};

} // namespace quarnel::ai
