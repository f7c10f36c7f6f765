// accounts/claude/claude_probe.h: a throwaway claude asked one thing without a conversation:
// its `initialize` answer (the signed-in account and the model list), under a watchdog that ends
// a child silent for 20 s and the program's own refresh lock of the home; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalog/builtin/fetched_catalog.h"
#include "accounts/claude/backend.h"
#include "accounts/claude/claude_conversation.h"
#include "accounts/usage/usage_snapshot.h"
#include "ai/balance/balance_report.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

inline constexpr auto CLAUDE_PROBE_DEADLINE = std::chrono::seconds(20);
// The model an account's usage probe starts claude with.
inline constexpr std::string_view CLAUDE_USAGE_MODEL = "claude-sonnet-5";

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

// Asks a throwaway claude for the plan's usage (get_usage): its `rate_limits` read as the plan's
// windows, never an empty report. Without usage windows the reason is an Unavailable failure: a
// report with no window it could read, no windows this time, a token sign-in without the profile
// scope, or a sign-in without a plan.
ClaudeResult<ai::QuotaSnapshot> claude_usage_probe(const ClaudeConnectionSettings& settings,
                                                   std::chrono::milliseconds deadline = CLAUDE_PROBE_DEADLINE);

// The bridge's connection settings for an account's back-end record.
ClaudeConnectionSettings claude_connection_settings_of(const ClaudeCodeBackend& backend);

// A stored window without a reset time is believed for a day less a second after its record.
inline constexpr uint64_t CLAUDE_STORED_WINDOW_MAX_AGE_S = 86399;

// Adds to a top-level-only report, as kept windows without figures (name and reset time), each
// window of the account's stored record that the report names in neither of its lists (ASCII
// case ignored) and that has not run out by `now`: at or past its reset time, or, without one,
// from a record older than CLAUDE_STORED_WINDOW_MAX_AGE_S.
void claude_usage_windows_complete(ai::QuotaSnapshot& report, const std::vector<UsageWindow>& stored,
                                   uint64_t record_time, uint64_t now);

// A claude-code account's plan usage: the account's refusal (claude_account_describe) as a
// Failed error, else the usage probe of a throwaway claude of its home for the model
// "claude-sonnet-5"; a top-level-only answer is completed from the account's last stored usage
// record in the usage directory.
ClaudeResult<ai::QuotaSnapshot> claude_code_account_usage(const state::EnvSource& env,
                                                           const state::AccountAddress& account);

ClaudeResult<ClaudeInitInfo> claude_initialize_probe(const ClaudeConnectionSettings& settings,
                                                     std::chrono::milliseconds deadline = CLAUDE_PROBE_DEADLINE);

} // namespace quarnel::accounts
