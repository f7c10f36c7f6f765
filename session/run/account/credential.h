// session/run/account/credential.h: the credential of an account (an API key or a sign-in's
// access token, with what the account keeps beside it), found in its sources in a fixed order,
// and the message that says how to get one when there is none. Blocking (files, and a token
// refresh may ask the network); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "session/run/run_environment.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// What a run holds of an account's secret. An API key from the environment fills `key` only,
// with the variable's value as it stands.
struct AccountCredential {
    std::string key;          // the API key or the access token
    std::string base_url;     // the account's own base address; may be empty
    std::string api;          // a custom account's API type: "openai" or "anthropic"; may be empty
    std::string thinking_off; // "omit", "disable" or "native:VALUE" as saved; may be empty
    std::string account_id;   // the account or project a sign-in belongs to; may be empty
    uint64_t expires_ms = 0;  // 0: does not expire
    bool history_in_cloud = false; // gemini-interactions only
    bool signed_in = false;        // `key` is a sign-in's access token

    bool operator==(const AccountCredential&) const = default;
};

// What the stores hold for an account: nothing, an API key, or sign-in tokens.
using StoredAuthorization = std::variant<std::monostate, accounts::ApiKeyCredential, accounts::OAuthCredential>;

// The main entry: gemini-interactions only from its saved key; a bare account from the stores,
// then the row's key variables (the first not blank); PROVIDER/env only from the variables;
// another alias only from the stores. A key from a variable gets the Cloudflare account filled
// in. None when nothing is found (not an error: ask account_credential_or_error for the text).
std::optional<AccountCredential> load_account_auth(const accounts::ProviderSpec& row,
                                                   const state::AccountAddress& account, const RunEnvironment& env);

// From auth.json and the other stores (the Codex home, the Muse file, the Antigravity sign-in),
// refreshing sign-in tokens that are near their end.
std::optional<AccountCredential> stored_account_credential(const accounts::ProviderSpec& row,
                                                           const state::AccountAddress& account,
                                                           const RunEnvironment& env);

// The credential of sign-in tokens: refreshed first when they expire within a minute (and in
// the few cases where the stored tokens cannot be used as they are); a failed refresh keeps the
// stored tokens.
AccountCredential signin_credential_build(const accounts::ProviderSpec& row, const state::AccountAddress& account,
                                          const accounts::OAuthCredential& tokens, const RunEnvironment& env);

// gemini-interactions: only a saved, non-blank API key; never the environment.
std::optional<AccountCredential> gemini_interactions_credential(const state::AccountAddress& account,
                                                                const RunEnvironment& env);

// The Codex home's sign-in for codex, else the first matching auth.json entry, else (bare muse)
// the Muse tool's own sign-in.
StoredAuthorization stored_authorization_lookup(const RunEnvironment& env, const state::AccountAddress& account);

// Fields of the first matching auth.json entry; empty when absent. The API type only when it is
// exactly "openai" or "anthropic" and the thinking-off text only for an API-key entry.
std::string stored_base_url(const RunEnvironment& env, const state::AccountAddress& account);
std::string stored_api_type(const RunEnvironment& env, const state::AccountAddress& account);
std::string stored_thinking_off(const RunEnvironment& env, const state::AccountAddress& account);

// For an endpoint template with "{account_id}" and a base address that names no Cloudflare
// account: CLOUDFLARE_ACCOUNT_ID (trimmed) forms the accounts API address of that account when
// it is 32 hexadecimal digits; otherwise the credential comes back unchanged.
AccountCredential cloudflare_account_fill(std::string_view endpoint_template, AccountCredential credential,
                                          const RunEnvironment& env);

// The message for an account without a credential: how to sign in or what to set.
std::string account_credential_or_error(const accounts::ProviderSpec& row, const state::AccountAddress& account,
                                        const RunEnvironment& env);

// The same look-up as load_account_auth without any refresh, without the Cloudflare fill and
// without the Antigravity sign-in store outside auth.json: what a credential watch compares.
std::optional<AccountCredential> account_credential_peek(const accounts::ProviderSpec& row,
                                                         const state::AccountAddress& account,
                                                         const RunEnvironment& env);

} // namespace quarnel::session
