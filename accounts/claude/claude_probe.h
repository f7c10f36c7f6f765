// accounts/claude/claude_probe.h: a throwaway claude asked one thing without a conversation:
// its `initialize` answer (the signed-in account and the model list), under a watchdog that ends
// a child silent for 20 s and the program's own refresh lock of the home; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/claude/claude_conversation.h"

namespace quarnel::accounts {

inline constexpr auto CLAUDE_PROBE_DEADLINE = std::chrono::seconds(20);

struct ClaudeInitInfo {
    ClaudeAccountInfo account;
    std::optional<std::vector<ClaudeModelInfo>> models;
    size_t count = 0;
    std::string raw;
};

// Makes claude refresh a home's OAuth token that expires within five minutes, before a session
// would start with a dead one; true when the sign-in on disk changed (by this probe or by another
// process while it waited). Never fails.
bool claude_credentials_refresh_probe(const ClaudeConnectionSettings& settings);

// What a get_usage answer says of the plan: its rate_limits text when claude had any.
struct ClaudeUsageAnswer {
    std::string rate_limits; // raw JSON, never empty on success
    std::string raw;
};

// Asks a throwaway claude for the plan's usage (get_usage). Without usage windows the reason is
// an Unavailable failure: no windows this time, a token sign-in without the profile scope, or a
// sign-in without a plan.
ClaudeResult<ClaudeUsageAnswer> claude_usage_probe(const ClaudeConnectionSettings& settings,
                                                   std::chrono::milliseconds deadline = CLAUDE_PROBE_DEADLINE);

ClaudeResult<ClaudeInitInfo> claude_initialize_probe(const ClaudeConnectionSettings& settings,
                                                     std::chrono::milliseconds deadline = CLAUDE_PROBE_DEADLINE);

} // namespace quarnel::accounts
