// ai/provider/stream_request.h: the one entry through which a model request goes to an HTTP
// provider, with the credential upkeep around the exchange (token refresh, reload of the stored
// credential, one new sign-in after a refused credential). Runs on the turn's thread with the
// configuration borrowed exclusively; the hooks are called without any lock held here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/provider/exchange.h"
#include "ai/provider/request_config.h"

namespace quarnel::ai::provider {

inline constexpr const char* TEXT_IDENTITY_CHANGED =
    "account identity changed: reconnect with /model or /accounts before sending another request";

// Refuses when the account can no longer be used, refreshes the token when due, runs one
// exchange, and after a 401 (or a 403 saying "unauthenticated") signs in again once and resends.
http::HttpResult<void> provider_stream_request(RequestConfig& config, std::string_view body,
                                               const ChunkConsumer& consumer);

// True when a new token was put into the headers. Without `force`, only a token that expires
// within a minute is refreshed; a failed refresh is not retried for a minute.
bool token_refresh_if_due(RequestConfig& config, bool force);

enum class ReloadOutcomeKind : uint8_t {
    Nothing,
    Installed,       // new credential installed, a refresher keeps it fresh
    InstalledResend, // new credential installed, no refresher: resend
    IdentityChanged,
    Failed,          // text
    NewRefusal,      // text
    MainAccountChanged, // text: the account that now holds the credential in use
    KeyBack,         // the signed-out account has its credential again; the refusal is lifted
    KeyChanged,      // the account's API key was changed outside the session; the new one is installed
};

struct ReloadOutcome {
    ReloadOutcomeKind kind = ReloadOutcomeKind::Nothing;
    std::string text;

    bool operator==(const ReloadOutcome&) const = default;
};

// Asks the credential source for the account's stored credential and acts on the answer. Also
// called before every turn of an HTTP connection.
ReloadOutcome credential_reload(RequestConfig& config);

// After a refused key: installs the account's stored API key when it was changed outside the
// session (KeyChanged); Nothing otherwise.
ReloadOutcome credential_key_recheck(RequestConfig& config);

// Puts a new credential of the same account in place (headers, or the Devin session's key).
ReloadOutcome credential_install(RequestConfig& config, std::string_view credential, uint64_t expires_ms);

// Makes the connection refuse every later request: drops the Devin assignment, unbinds the
// capabilities, releases the warm-up and closes a Cursor stream (resetting it first).
ReloadOutcome connection_mark_identity_changed(RequestConfig& config);

// The credential the headers carry: an x-api-key or x-goog-api-key value, or what follows
// "Bearer " in an authorization value; empty when none.
std::string headers_current_credential(const http::HeaderList& headers);

// Puts the credential into every key header; an authorization header keeps its Basic scheme
// (the key twice, joined by "-") and otherwise becomes Bearer.
void headers_replace_credential(http::HeaderList& headers, std::string_view credential);

} // namespace quarnel::ai::provider
