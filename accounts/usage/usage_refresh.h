// accounts/usage/usage_refresh.h: when each account's usage is read again: the refresh rows of
// the session's usage table (when a row was last read, whether a reading runs, how often it
// failed, what the account serves), the plan made from the session's activity, and the due time
// of each row. Pure functions over the table; the terminal UI's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/usage/usage_snapshot.h"

namespace quarnel::accounts {

using UsageInstant = std::chrono::steady_clock::time_point;

// Role bits of a refresh row.
inline constexpr uint8_t USAGE_ROW_CURRENT = 0x01;
inline constexpr uint8_t USAGE_ROW_ROLES = 0x02 | 0x04 | 0x08 | 0x20; // advisor, checker, suggester, judge
inline constexpr uint8_t USAGE_ROW_FAILURES_MAX = 8;
inline constexpr uint64_t USAGE_REFRESH_DEFAULT_S = 60;

// 120 for claude-code and agy-cli accounts, else 0.
uint64_t usage_min_refresh_secs(std::string_view account);
// The account's row, appended when missing.
UsageRefreshRow& usage_row_for_model(UsageTable& table, std::string_view account);

enum class UsageRefreshAnswer : uint8_t { Fresh, NotFresh, Scheduled };
// The session's account needs its usage: the row becomes the current one; a stale or missing
// reading is scheduled 2 s ahead when `force` (and reading is on).
UsageRefreshAnswer usage_refresh_request(UsageTable& table, std::string_view account, UsageInstant now,
                                         uint64_t now_wall_s, uint64_t interval_s, bool force);

struct UsageRefreshPlan {
    uint64_t period = USAGE_REFRESH_DEFAULT_S; // P
    std::optional<UsageInstant> last_prompt;
    std::optional<UsageInstant> next_round;    // the last prompt plus P, while ahead
    bool immediate = false;
    std::optional<UsageInstant> horizon;       // the last input plus 30 minutes
    bool skip_current = false;
    bool operator==(const UsageRefreshPlan&) const = default;
};
// None when reading is off (`usage_refresh` 0) or the session has been quiet for 5 minutes.
std::optional<UsageRefreshPlan> usage_refresh_plan(const UsageTable& table, UsageInstant now,
                                                   std::optional<uint64_t> interval_setting, bool at_once);
// When the row is due; none while it runs or is held, or when nothing applies.
std::optional<UsageInstant> usage_refresh_due(const UsageRefreshRow& row, UsageInstant now,
                                              const UsageRefreshPlan& plan);

// A row's period in seconds under the plan (by its roles, money-only floor, minimum interval and
// failures): also the oldest a shared reading may be to serve the row.
uint64_t usage_refresh_period(const UsageRefreshRow& row, const UsageRefreshPlan& plan);

// The bookkeeping around one reading.
void usage_refresh_started(UsageRefreshRow& row, UsageInstant now);
void usage_refresh_failed(UsageRefreshRow& row, UsageInstant now);
// A reading that gave a snapshot: merged into the table; a reading no older than the larger of the
// interval and 300 s also clears the failures and dates the row by the snapshot's age.
void usage_refresh_succeeded(UsageTable& table, UsageSnapshot snapshot, UsageInstant now, uint64_t now_wall_s,
                             uint64_t interval_s);
// A reading that ended without any usage line: the row is not read again on schedule.
void usage_refresh_final(UsageRefreshRow& row);

// A submitted prompt: the last prompt and input times, and the forced reading asked for with the
// refresh-on-next-prompt flag.
void usage_table_prompt_submitted(UsageTable& table, std::string_view account, UsageInstant now);

} // namespace quarnel::accounts
