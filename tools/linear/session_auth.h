// tools/linear/session_auth.h: where a Linear client's credential comes from: LINEAR_API_KEY, or
// the stored Linear entries of auth.json; and the GraphQL address. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "tools/linear/client.h"

namespace quarnel::tools::linear {

// Linear's API host (the default of QUARNEL_LINEAR_OAUTH_HOST for the token endpoint) and this
// program's public OAuth client id (the default of LINEAR_CLIENT_ID).
inline constexpr std::string_view LINEAR_OAUTH_API_HOST = "https://api.linear.app";
inline constexpr std::string_view LINEAR_OAUTH_CLIENT_ID = "00000000000000000000000000000000";

// The token endpoint: QUARNEL_LINEAR_OAUTH_HOST without trailing "/" (https:// when it names no
// scheme), else Linear's API host; then "/oauth/token".
std::string linear_oauth_token_url(const state::EnvSource& env);
std::string linear_oauth_client_id(const state::EnvSource& env);

// QUARNEL_LINEAR_ENDPOINT trimmed when not blank, else the Linear API's GraphQL address.
std::string linear_endpoint_resolve(const state::EnvSource& env);

// The token of one stored entry: an API key as stored, a sign-in's access token with "Bearer "
// in front (unless it has it); none when blank. A sign-in within a minute of its expiry is renewed
// first (only over https or to this machine) and written back to auth.json; a failed renewal
// falls back to the stored token.
std::optional<std::string> linear_credential_refresh(const state::EnvSource& env, std::string_view name,
                                                     const accounts::Credential& credential);
// The token of the first stored Linear entry (`linear`, then `linear/NAME` in stored order) that
// yields one.
std::optional<std::string> linear_refresh_signins(const state::EnvSource& env, const accounts::AuthStore& store);
// The token that the login and auth commands use for one Linear account: `linear/env` is
// LINEAR_API_KEY alone; `linear/NAME` its stored entry alone; the bare `linear` its stored entry,
// else LINEAR_API_KEY. A stored entry goes through linear_credential_refresh, so a sign-in near
// its expiry is renewed before it is used.
std::optional<std::string> linear_credential_token(const state::EnvSource& env, const accounts::AuthStore& store,
                                                   const state::AccountAddress& address);

struct LinearSessionSettings {
    bool off = false;                // the settings key `linear` is "off"
    std::optional<std::string> team; // `linear_team`
};

// The provider and refresh callback of a session's client. The environment is copied; auth.json
// is loaded once, on first need.
LinearAuthProvider linear_session_auth(const state::EnvSource& env, LinearSessionSettings settings);
LinearRefresh linear_session_refresh(const state::EnvSource& env, LinearSessionSettings settings);

} // namespace quarnel::tools::linear
