// app/errand_state.h: what the UI's errands read and write in the app state: the usage table of the
// accounts in play with their readings and balances, the sign-in marks and the last key verdict,
// the pools record, the release check's state and the list-price look-ups. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/usage/pools.h"
#include "accounts/usage/usage_snapshot.h"
#include "app/command_table.h"

namespace quarnel::app {

using Instant = std::chrono::steady_clock::time_point; // as app/app_state.h

// Role bits of a usage refresh row (accounts/usage/usage_refresh.h): whose account the row is.
inline constexpr uint8_t USAGE_ROLE_SESSION = 0x01;
inline constexpr uint8_t USAGE_ROLE_ADVISOR = 0x02;
inline constexpr uint8_t USAGE_ROLE_CHECKER = 0x04;
inline constexpr uint8_t USAGE_ROLE_SUGGESTIONS = 0x08;
inline constexpr uint8_t USAGE_ROLE_JUDGE = 0x20;
inline constexpr uint8_t USAGE_ROLE_HELPERS =
    USAGE_ROLE_ADVISOR | USAGE_ROLE_CHECKER | USAGE_ROLE_SUGGESTIONS | USAGE_ROLE_JUDGE;
// The account pools as the UI holds them: the reload's requests and what the last reload read.
struct PoolsRecord {
    bool reload_request = false; // one-shot
    bool reload_again = false;
    std::optional<std::vector<std::string>> pools;
    // The last reload: the parse warnings shown, the composites and role pairs of pools.toml, the
    // account lines, and whether the default composite was looked for (once a session).
    std::vector<std::string> warnings;
    std::vector<accounts::CompositeAccount> composites;
    std::vector<accounts::RoleBinding> roles;
    std::vector<std::string> account_lines;
    bool default_composite_done = false;
};

struct ReleaseCheckState {
    bool check_now = false; // one-shot: the person asked
    bool person_asked = false;
    uint8_t byte = 0;
    std::optional<Instant> next_check;
    bool follow_up = false; // an install follows the check the person asked for
    std::optional<std::string> notes_version; // the version whose notes the banner keeps
    std::string site_name = std::string(RELEASE_SITE_HOST); // the site in force, as the notices name it
};

// The name of the release site that QUARNEL_SITE puts in force: its host (with a port that is
// not the scheme's own); the built-in site's when the variable is unset, empty or refused.
std::string release_site_name(const std::optional<std::string>& quarnel_site);

// What the last key-related errand said of an account: its code 0 the key, 1 the network,
// 2 access, 3 another problem, 4 only the sign-in state.
struct AccountVerdict {
    std::optional<std::string> account;
    uint8_t kind = 0; // the errand kind
    uint8_t code = 4;
    bool operator==(const AccountVerdict&) const = default;
};

// An account's balance line as an errand read it, with the Unix seconds of the reading.
struct AccountBalance {
    std::string account;
    std::string text;
    uint64_t at = 0;
    bool operator==(const AccountBalance&) const = default;
};

// A list price to look up for a model of an account, one errand per entry.
struct PriceLookup {
    std::string model;
    std::string account;
    bool started = false;
    bool operator==(const PriceLookup&) const = default;
};

struct ErrandUiState {
    // Enabled helper roles, by their row bits (advisor, checker, suggestions, judge).
    uint8_t roles_enabled = 0;
    bool plan_flag = false; // the usage refresh plan in its immediate mode
    PoolsRecord pools;
    ReleaseCheckState release;
    // A usage limit of the account in use has been reached (cleared by that account's next result).
    bool limit_reached = false;
    accounts::UsageTable usage; // the newest usage reading of each account
    std::vector<AccountBalance> balances;
    std::vector<std::string> signed_out; // accounts that must sign in again, each once
    std::optional<AccountVerdict> verdict;
    std::vector<PriceLookup> price_lookups; // the list is never shortened
    // The list-price answers: "MODEL\tIN\tOUT\tCACHE" or "MODEL\tno list price".
    std::vector<std::string> list_prices;
};

} // namespace quarnel::app
