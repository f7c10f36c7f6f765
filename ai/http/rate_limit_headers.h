// ai/http/rate_limit_headers.h: what an answer's headers and error body say about the account's
// limits and the wait before trying again; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ai/http/message.h"
#include "ai/rate_limit.h"

namespace quarnel::ai::http {

struct RateLimitTriple {
    std::optional<uint64_t> remaining;
    std::optional<uint64_t> limit;
    std::optional<int64_t> reset_at; // Unix seconds

    bool any() const { return remaining || limit || reset_at; }
};

// Remaining and limit as decimal numbers, the reset as an RFC 3339 date-time; each from the
// first header of its name.
RateLimitTriple rate_limit_triple_read(const HeaderList& headers, std::string_view remaining_name,
                                       std::string_view limit_name, std::string_view reset_name);

// "6m0s", "1.5s", "20ms" as whole seconds (truncated); none for a bare number, another unit or a
// total of 2^32 seconds or more.
std::optional<uint32_t> rate_limit_duration_parse(std::string_view text);

// The duration text of `key` (quotes included) in a JSON-like body, as seconds capped at
// 2^32 - 1: "retryDelay": "7s" gives 7.
std::optional<uint32_t> error_body_delay_find(std::string_view body, std::string_view key);

// The snapshot of the first header family present: Anthropic-style counts with reset times,
// used percentages of two windows, or counts with reset durations; empty when none is.
RateLimitSnapshot rate_limit_snapshot_read(const HeaderList& headers);

} // namespace quarnel::ai::http
