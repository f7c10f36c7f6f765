// cli/commands/account_services.h: the account commands' services the terminal UI's jobs run
// (usage reports, limit resets, pool cooldowns, history mode); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/providers.h"
#include "state/env_source.h"
#include "state/models/account_address.h"
#include "accounts/usage/usage_cache.h"
#include "platform/error.h"

namespace quarnel::cli {

// After a sign-in: the account's key marks leave the data directory's pool-cooldowns file (the
// new key is not the one they were kept against); best effort, nothing without a data directory.
Result<void> pool_cooldowns_clear(std::string_view account, const state::EnvSource& env);

// Uses one of the plan's limit resets of an account, or explains why it cannot.
Result<std::string> limit_reset_use(const accounts::ProviderSpec& spec, std::string_view account,
                                    const state::EnvSource& env);

// What a usage report for the terminal UI may do about banked limit resets: tell the person once
// that one is banked, or (`auto_redeem`) use it and confirm the drop with a fresh report. The
// keeper's state is in `state_dir`; nothing is posted and nothing used once the UI has gone.
struct ResetContext {
    std::filesystem::path state_dir;
    std::function<bool(std::string)> notice; // false when the UI has gone
    std::function<bool()> window_alive;
    bool auto_redeem = false;
    std::string model_label; // the keeper's model; empty: the report's own
};

// The model an account is looked at for: the first model stored with its first auth.json entry,
// else the fallback, else "—".
std::string account_model_label(std::string_view account, const state::EnvSource& env,
                                std::optional<std::string_view> fallback = std::nullopt);

// Where the report records usage windows for the terminal UI (Anthropic and claude-code).
struct UsageRecorder {
    std::filesystem::path usage_dir;
    std::function<bool()> notify; // tells the terminal UI; false when it has gone
    uint64_t number = 0;
    uint8_t flags = 0;
    std::optional<ResetContext> resets;
};

// The e-mail an account is signed in under, from wherever its sign-in keeps it: the agy token
// file or slot, Claude Code's own file or slot, the Codex home, else its auth.json sign-in (or
// the Muse tool's); none for an API key, or a text without "@".
std::optional<std::string> account_email_lookup(const state::AccountAddress& address, const accounts::ProviderSpec& row,
                                                const state::EnvSource& env);

// The usage report of one account, written to `out`; a signed-out account's report begins
// with accounts::SIGNED_OUT_MARKER (accounts/usage/usage_cache.h). The account is looked up as
// find_provider_by_name reads it, whose message an unknown provider gets. Gives the report's exit status.
int account_usage_report(std::string_view account, std::optional<std::string_view> second,
                         const state::EnvSource& env, std::string& out,
                         const std::optional<UsageRecorder>& recorder = std::nullopt);

// How long setting the history mode waits for auth.json.lock.
inline constexpr uint64_t HISTORY_MODE_LOCK_WAIT_SECONDS = 10;

enum class HistoryMode : uint8_t { Local = 0, Cloud = 1 };

// What setting the history mode says: the line, and the note of a damaged auth.json set aside.
struct HistoryModeAnswer {
    std::optional<std::string> set_aside;
    std::string line;
};

// Sets how a gemini-interactions account's history is kept, under auth.json.lock; needs a
// saved key of that account.
Result<HistoryModeAnswer> history_mode_apply(const std::filesystem::path& config_dir, std::string_view account,
                                             HistoryMode mode);

// history_mode_apply as the command prints it: the set-aside note as a "quarnel: " line first.
Result<std::string> history_mode_set(const std::filesystem::path& config_dir, std::string_view account,
                                     HistoryMode mode);

} // namespace quarnel::cli
