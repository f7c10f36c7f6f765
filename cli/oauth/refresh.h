// cli/oauth/refresh.h: renewal of OAuth accounts under the lock of auth.json, and the grants by
// sign-in kind; the calling thread, which a renewal blocks (lock wait and request).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/oauth/requests.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"

namespace quarnel::cli {

// A failed renewal: transient keeps the account for a later try; otherwise the person must sign
// in again. The text serves the classification and for the logs of the caller.
struct RefreshFailure {
    std::string text;
    bool transient = true;
};

struct RefreshOutcome {
    accounts::OAuthCredential entry;           // renewed, or the stored one when still valid
    std::optional<std::string> save_error; // the renewed entry could not be written; auth.json is unchanged
};

using RefreshResult = std::expected<RefreshOutcome, RefreshFailure>;

// The OAuth client a provider's sign-in is renewed with (an empty row for a provider that has none).
const OAuthClientRow& renewal_client_of(const accounts::ProviderSpec& row);

// The one entry of every renewal: takes auth.json.lock (40 s), reads the file again, renews only
// when the stored tokens are the ones the caller found wanting or are within 60 s of expiry,
// and writes the renewed entry back atomically while it holds the lock.
RefreshResult oauth_refresh_account(accounts::SignInKind kind, const OAuthClientRow& row, const state::AccountAddress& ref,
                                    const state::EnvSource& env, std::optional<std::string_view> caller_token,
                                    const accounts::OAuthCredential* caller_credential, uint64_t now_ms);

// The grants, from the stored entry; the renewed entry keeps the stored account label.
std::expected<accounts::OAuthCredential, RefreshFailure> device_account_refresh(const accounts::OAuthCredential& stored,
                                                                            const OAuthClientRow& row,
                                                                            const state::EnvSource& env, uint64_t now_ms);
std::expected<accounts::OAuthCredential, RefreshFailure> openai_token_refresh(const accounts::OAuthCredential& stored,
                                                                          const state::EnvSource& env, uint64_t now_ms);
std::expected<accounts::OAuthCredential, RefreshFailure> cursor_token_refresh(const accounts::OAuthCredential& stored,
                                                                          const state::EnvSource& env, uint64_t now_ms);

// Google's refresh grant of an Antigravity account; a 400 or 401 answer means a dead sign-in.
std::expected<accounts::OAuthCredential, RefreshFailure> antigravity_token_refresh(const accounts::OAuthCredential& stored,
                                                                               const state::EnvSource& env,
                                                                               uint64_t now_ms);

struct RefreshedJson {
    OAuthTokenSet tokens;
    std::string body; // the raw answer
};
OAuthResult<RefreshedJson> oauth_refresh_json(const ResolvedClient& client, std::string_view refresh_token);

// Dead (false) only for "token not refreshed (4xx)…" and its Russian twin.
bool refresh_failure_is_transient(std::string_view text);

} // namespace quarnel::cli
