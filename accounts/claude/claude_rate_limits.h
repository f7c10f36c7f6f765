// accounts/claude/claude_rate_limits.h: claude's `rate_limit_event` lines read into the session's
// rate-limit snapshot: the plan's windows and the window that binds the session's model; any
// thread (the overage family is looked up under the plan-window table's own lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "accounts/usage/claude_plan_windows.h"

namespace quarnel::accounts {

// The rate-limit state of one session, replaced whole by every event.
struct ClaudeRateLimitSnapshot {
    ClaudePlanWindows windows;
    // The window that binds the model, when the event gives one: the remaining share in
    // thousandths, the window's length and its reset time (0 when not given).
    struct Headline {
        uint32_t remaining = 0;
        uint32_t period = 0;
        int64_t resets_at = 0;
        bool operator==(const Headline&) const = default;
    };
    std::optional<Headline> headline;
    bool operator==(const ClaudeRateLimitSnapshot&) const = default;
};

// Whether the overage window of a family covers a model key: "all" covers every model,
// "oauth" and "cowork" none, any other family the models its scope covers.
bool overage_family_covers_model(std::string_view family, std::string_view model_key);

// The snapshot of one event's raw `rate_limit_info`, for the session's model and account. A
// member that does not read leaves its part out.
ClaudeRateLimitSnapshot claude_rate_limit_event_parse(std::string_view raw, std::string_view model,
                                                      std::string_view account);

} // namespace quarnel::accounts
