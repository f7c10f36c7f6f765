// accounts/usage/usage_snapshot.h: one reading of an account's usage (its plan's windows, money and
// resets) as the usage line carries it, and the session's table of the newest reading of each
// account. Plain values; a table belongs to one thread (the terminal UI's).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::accounts {

// `w`: read from the provider in this reading; `k`: kept from an earlier reading until its reset.
enum class UsageWindowKind : uint8_t { W = 0, K = 1 };

struct UsageWindow {
    bool has_reset = false;
    uint64_t reset_at = 0;    // Unix seconds, meaningful with has_reset
    std::string label;        // display-safe; matched against models by limit_scope_covers_model
    uint32_t utilization = 0; // per mille, at most 1000
    UsageWindowKind kind = UsageWindowKind::W;

    bool operator==(const UsageWindow&) const = default;
};

struct UsageSnapshot {
    std::string account;
    std::string email;
    std::vector<UsageWindow> windows;
    std::string money; // "… left" or "… spent", empty when absent
    std::string spent; // "… spent" beside a balance in `money`
    std::optional<uint32_t> resets_held;
    uint64_t read_at = 0; // Unix seconds
    bool partial = false;

    bool operator==(const UsageSnapshot&) const = default;
};

struct UsageFailureNote {
    std::string account;
    std::string text; // the first line of the failure, display-safe
    uint64_t time = 0;
    bool operator==(const UsageFailureNote&) const = default;
};

// When one account is read again (usage_refresh.h).
struct UsageRefreshRow {
    std::string account;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::optional<std::chrono::steady_clock::time_point> forced_at;
    uint64_t min_interval = 0; // seconds
    bool in_flight = false;
    bool held = false;
    bool money_only = false;
    uint8_t roles = 0; // bit 0 the session's account, bits 1, 2, 3 and 5 its roles, others other uses
    uint8_t failures = 0;
    bool operator==(const UsageRefreshRow&) const = default;
};

struct UsageTable {
    std::vector<UsageSnapshot> snapshots; // one per account (exact names), in first-read order
    std::vector<UsageFailureNote> failure_notes;
    std::vector<UsageRefreshRow> refresh_rows; // when each account is read again (usage_refresh.h)
    // What the refresh plan reads of the session, set by the terminal UI.
    std::optional<std::chrono::steady_clock::time_point> last_prompt;
    std::optional<std::chrono::steady_clock::time_point> quiet_mark;
    std::optional<std::chrono::steady_clock::time_point> last_input;
    bool hold = false;
    bool refresh_on_next_prompt = false;
};

// Puts a fresh snapshot into the table: an older reading than the stored one is dropped; a newer
// one keeps the stored e-mail when it has none and merges the windows.
void usage_table_merge_snapshot(UsageTable& table, UsageSnapshot snapshot);
// Drops the new snapshot's `k` windows that have reset by its read time; a partial snapshot keeps
// the old windows it does not name (as `k` windows) until their reset.
void usage_snapshot_merge_windows(UsageSnapshot& snapshot, std::vector<UsageWindow> old_windows);
void usage_table_note_failure(UsageTable& table, std::string_view account, std::string_view message, uint64_t time);

// The highest utilization among the snapshot's windows that cover the model (an expired one
// counts 0 when it comes first); found false when none covers it.
struct UsagePeak {
    bool found = false;
    uint32_t utilization = 0;
    bool operator==(const UsagePeak&) const = default;
};
UsagePeak usage_model_peak(const UsageSnapshot& snapshot, std::string_view model, uint64_t now);
// The fullest window (expired `w` windows count 0, expired `k` windows not at all; on a tie `w`
// wins): its value and kind.
std::optional<std::pair<uint32_t, UsageWindowKind>> usage_windows_peak(const std::vector<UsageWindow>& windows,
                                                                       uint64_t now);
std::optional<std::pair<uint32_t, UsageWindowKind>> usage_model_peak_window(const UsageSnapshot& snapshot,
                                                                            std::string_view model, uint64_t now);

} // namespace quarnel::accounts
