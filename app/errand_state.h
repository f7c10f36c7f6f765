// app/errand_state.h: what the UI's periodic errands read and write in the app state: the usage
// table of the accounts in play, the pools record and the release check's state. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

using Instant = std::chrono::steady_clock::time_point; // as app/app_state.h

// Role bits of a usage row: whose account the row is.
inline constexpr uint8_t USAGE_ROLE_SESSION = 0x01;
inline constexpr uint8_t USAGE_ROLE_ADVISOR = 0x02;
inline constexpr uint8_t USAGE_ROLE_CHECKER = 0x04;
inline constexpr uint8_t USAGE_ROLE_SUGGESTIONS = 0x08;
inline constexpr uint8_t USAGE_ROLE_JUDGE = 0x20;
inline constexpr uint8_t USAGE_ROLE_HELPERS =
    USAGE_ROLE_ADVISOR | USAGE_ROLE_CHECKER | USAGE_ROLE_SUGGESTIONS | USAGE_ROLE_JUDGE;
inline constexpr uint8_t USAGE_FAILURES_MAX = 8;

// One account of the usage table.
struct UsageRow {
    std::string account;
    std::optional<Instant> last_poll;
    std::optional<Instant> retry_at;
    uint64_t min_interval = 0; // seconds
    bool in_flight = false;
    bool floor_flag = false; // never polled more often than every 300 seconds
    uint8_t roles = 0;
    uint8_t failures = 0; // queries in a row that did not start or failed
};

// The account pools as the UI holds them.
struct PoolsRecord {
    bool reload_request = false; // one-shot
    bool reload_again = false;
    std::optional<std::vector<std::string>> pools;
};

struct ReleaseCheckState {
    bool check_now = false; // one-shot: the person asked
    bool person_asked = false;
    uint8_t byte = 0;
    std::optional<Instant> next_check;
};

struct ErrandUiState {
    std::vector<UsageRow> usage_rows;
    // Enabled helper roles, by their row bits (advisor, checker, suggestions, judge).
    uint8_t roles_enabled = 0;
    bool plan_flag = false;
    bool usage_refresh_request = false; // one-shot: refresh the current account's usage
    PoolsRecord pools;
    ReleaseCheckState release;
    bool catalog_lookup_done = false; // the catalog look-up runs once per app state
    // A usage limit of the account in use has been reached (cleared by that account's next result).
    bool limit_reached = false;
};

} // namespace quarnel::app
