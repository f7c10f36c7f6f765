// app/usage_reset.h: the limit reset command (`/usage reset`, or Enter on the side panel's reset
// row) with its 30-second confirmation, the account classes and window figures the usage lines
// share (which models a window covers is accounts::limit_scope_covers_model), and the orderings of the usage and statistics reports. UI thread only, apart from the
// pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/side_panel_state.h"

namespace quarnel::app {

// True when the provider part of the account name (before the first "/") is `anthropic` or
// `claude-code`: their plans' limits are reset on the provider's web site.
bool is_anthropic_provider(std::string_view account);

// 0 web-site resets, 1 subscription windows, 2 balance, 3 other.
enum class UsageAccountClass : uint8_t { WebResets = 0, Subscription = 1, Balance = 2, Other = 3 };
UsageAccountClass usage_account_class(std::string_view account, const accounts::UsageSnapshot* row);

// The reading whose account name equals the name byte for byte, or none.
const accounts::UsageSnapshot* usage_row_find(const std::vector<accounts::UsageSnapshot>& rows,
                                              std::string_view account);

// A window counts while it was read in its snapshot, or kept from an earlier one and its reset
// time has not passed.
bool usage_window_live(const accounts::UsageWindow& window, uint64_t now);
// The window's share, 0 once its reset time has passed.
uint32_t usage_window_share(const accounts::UsageWindow& window, uint64_t now);

// A share shown for an account: its value and whether it is an estimate (a window kept from an
// earlier reading).
struct CoveringShare {
    uint32_t used = 0;
    bool estimate = false;
};

// What the reset command asks for: nothing more, or the use of one reset for the account.
struct UsageResetOutcome {
    enum class Kind : uint8_t { Handled, UseLimitReset };
    Kind kind = Kind::Handled;
    std::string account;
    bool operator==(const UsageResetOutcome&) const = default;
};

// The clocks the command reads; tests give fixed ones.
struct UsageResetClock {
    std::chrono::steady_clock::time_point instant;
    uint64_t now = 0; // Unix seconds
};
UsageResetOutcome usage_reset_command(AppState& state);
UsageResetOutcome usage_reset_command_at(AppState& state, const UsageResetClock& clock);

// The usage report's rows: one per candidate account that has a usage row with windows.
struct AccountShareRow {
    std::string account;
    uint32_t used = 0;
    bool estimate = false;
};
struct AccountShareCandidate {
    std::string account;
    std::optional<std::string> model; // none: the session's current model
};
struct AccountShareProducer {
    std::optional<AccountShareCandidate> first;
    std::vector<AccountShareCandidate> rest;
    size_t next = 0;
    std::string current_model;
    const std::vector<accounts::UsageSnapshot>* rows = nullptr;
    uint64_t now = 0;
};
std::optional<AccountShareRow> account_share_rows_next(AccountShareProducer& producer);
// Less used first: negative, 0 or positive.
int account_share_rows_compare(const AccountShareRow& a, const AccountShareRow& b);
// Larger count first, then the names in byte order.
int name_count_rows_compare(std::string_view a_name, uint64_t a_count, std::string_view b_name, uint64_t b_count);

} // namespace quarnel::app
