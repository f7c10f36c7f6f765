// accounts/usage/claude_plan_windows.h: the plan windows that Claude Code's stream reports (five
// hours, seven days, seven days per model family) as small fixed records; the process-wide table
// of each claude-code account's windows (its own mutex; the bridge's reader thread reads it); and
// the fold of a stream window into the account's usage snapshot (the UI thread's table).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usage/usage_snapshot.h"

namespace quarnel::accounts {

inline constexpr uint32_t CLAUDE_FIVE_HOURS = 18000;
inline constexpr uint32_t CLAUDE_SEVEN_DAYS = 604800;
inline constexpr size_t CLAUDE_SCOPE_MAX = 14;
inline constexpr size_t CLAUDE_PLAN_WINDOWS_MAX = 6;

struct ClaudePlanWindow {
    int64_t resets_at = 0; // Unix seconds, 0 unknown
    uint32_t period = 0;   // CLAUDE_FIVE_HOURS or CLAUDE_SEVEN_DAYS
    uint16_t utilization = 0; // per mille
    std::array<char, CLAUDE_SCOPE_MAX> scope{}; // lower-case; empty: the plan-wide window
    uint8_t scope_length = 0;

    std::string_view scope_text() const { return {scope.data(), scope_length}; }
    bool operator==(const ClaudePlanWindow&) const = default;
};

// The windows of one account; `did_not_fit` when one could not be stored.
struct ClaudePlanWindows {
    std::array<ClaudePlanWindow, CLAUDE_PLAN_WINDOWS_MAX> windows{};
    uint8_t count = 0;
    bool did_not_fit = false;
    bool operator==(const ClaudePlanWindows&) const = default;
};

// The window that binds a model in one event: the fullest of those that cover it.
struct ClaudeBindingWindow {
    enum class State : uint8_t { Empty, WithoutReset, WithReset };
    State state = State::Empty;
    int64_t resets_at = 0;
    double utilization = 0; // the fraction as sent
    uint32_t period = 0;
    bool operator==(const ClaudeBindingWindow&) const = default;
};

// 18000 for "five_hour", 604800 for a name beginning "seven_day", else 0.
uint32_t claude_window_period(std::string_view name);

// Adds the window of one "unifiedWindows" member (`name` and its object's JSON text);
// "seven_day_overage_included" takes `overage_scope` as its scope.
void claude_plan_window_add(ClaudePlanWindows& windows, std::string_view name, std::string_view object,
                            std::string_view overage_scope);
// Keeps the fuller of the binding and this window.
void claude_binding_window_note(ClaudeBindingWindow& binding, std::string_view object, uint32_t period);

// Rebuilds the claude-code account's seven-day family windows from its usage windows ("7d opus")
// and stores them in the process-wide table; other accounts are left alone.
void claude_plan_windows_publish(std::string_view account, const std::vector<UsageWindow>& windows);
// A copy of the account's entry in the table.
std::optional<ClaudePlanWindows> claude_plan_windows_get(std::string_view account);

// Folds one stream window into the account's snapshot ("5h", "7d", "7d Opus").
void usage_table_add_claude_window(std::vector<UsageSnapshot>& snapshots, std::string_view account,
                                   const ClaudePlanWindow& window, uint64_t now);

// The name is claude-code or begins with claude-code/.
bool is_claude_code_account(std::string_view account);

} // namespace quarnel::accounts
