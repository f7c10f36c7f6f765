// session/run/account/credential_watch.h: the two callbacks an HTTP provider connection carries
// so that a session can outlive the credential it started with: the credential watch (was the
// account signed out, renamed or refreshed by another process?) and the token refresher of
// sign-in accounts. Both read the credential afresh and change nothing in the connection: their
// answers say what changed. A state belongs to its connection; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "session/run/account/credential.h"
#include "session/run/run_environment.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// What identifies the credential a connection was built with (its secret aside).
struct CredentialIdentity {
    bool signed_in = false;
    bool key_present = false;
    bool history_in_cloud = false;
    std::string base_url;
    std::string api;
    std::string thinking_off;
    std::string account_id;

    bool operator==(const CredentialIdentity&) const = default;
};

CredentialIdentity credential_identity_of(const AccountCredential& credential);

struct WatchState {
    state::AccountAddress account;
    const accounts::ProviderSpec* row = nullptr;
    CredentialIdentity identity; // at connection time
    // The provider's accounts in auth.json at the previous check; none before the first.
    std::optional<std::vector<state::AccountAddress>> previous_accounts;
    // A move seen: the key now under the watched name, and the account that lost it.
    std::optional<std::pair<std::string, state::AccountAddress>> moved;
    // Its own environment record: every check reads auth.json again.
    RunEnvironment env;
};

// A state for a connection built for `account` with `credential`; `env` is copied with empty
// caches of its own.
WatchState watch_state_new(const accounts::ProviderSpec& row, const state::AccountAddress& account,
                           const AccountCredential& credential, const RunEnvironment& env);

struct WatchUnchanged {
    bool operator==(const WatchUnchanged&) const = default;
};
struct WatchNewToken {
    std::string access_token;
    uint64_t expires_ms = 0;
    bool operator==(const WatchNewToken&) const = default;
};
struct WatchMovedTo {
    std::string account; // PROVIDER or PROVIDER/ALIAS
    bool operator==(const WatchMovedTo&) const = default;
};
struct WatchStopped {
    std::string message;
    bool operator==(const WatchStopped&) const = default;
};
using WatchOutcome = std::variant<WatchUnchanged, WatchNewToken, WatchMovedTo, WatchStopped>;

// One check of the watched account against the key the connection uses now.
WatchOutcome credential_watch_callback(WatchState& state, std::string_view current_key);

// After the provider refused `current_key`: the account's stored API key when another process
// changed it and the account is still the same one (same identity); none otherwise. Sign-in
// tokens are the watch's (WatchNewToken).
std::optional<std::string> watch_changed_api_key(WatchState& state, std::string_view current_key);

struct RefreshState {
    state::AccountAddress account;
    const accounts::ProviderSpec* row = nullptr;
    std::string base_url;   // the connection's
    std::string account_id; // the connection's
    std::optional<accounts::OAuthCredential> tokens;
    RunEnvironment env;
};

struct RefreshedToken {
    std::string access_token;
    uint64_t expires_ms = 0;
    bool operator==(const RefreshedToken&) const = default;
};

// New tokens for the connection, only when they belong to the same account id and the same base
// address; none otherwise (the connection then reports the provider's own refusal).
std::optional<RefreshedToken> signin_refresh_callback(const RefreshState& state, std::string_view current_access);

} // namespace quarnel::session
