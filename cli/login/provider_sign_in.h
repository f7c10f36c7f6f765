// cli/login/provider_sign_in.h: obtaining a credential for a model provider by its row's sign-in
// kind: typed keys, device codes, the ChatGPT device sign-in, the Cursor login and the browser
// sign-ins; the command's thread, which every flow blocks. Nothing here writes auth.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/oauth/loopback.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "accounts/credentials/runset_antigravity_project.h"
#include "state/env_source.h"

namespace quarnel::cli {

struct LoginOptions {
    std::optional<std::string> key; // --key; "-" reads standard input
    bool paste = false;             // --paste: no browser, the person pastes what the page gives
    bool import = false;            // --import: Cursor only, reuse cursor-agent's sign-in
    bool key_prompt = false;        // ask an API key on the console whatever the provider's way
};

// An API key (empty only for a keyless custom server) or a stored sign-in.
using SignInOutcome = std::variant<std::string, accounts::OAuthCredential>;

// `out` writes a text to the console and flushes it; shown lines carry their own line feed.
OAuthResult<SignInOutcome> provider_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                            const state::EnvSource& env, bool interactive, const ConsoleWriter& out);

// The browser flows, also reached through provider_sign_in.
OAuthResult<SignInOutcome> openrouter_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                              const state::EnvSource& env, bool interactive, const ConsoleWriter& out);
OAuthResult<SignInOutcome> devin_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                         const state::EnvSource& env, bool interactive, const ConsoleWriter& out);
OAuthResult<SignInOutcome> antigravity_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                               const state::EnvSource& env, bool interactive, const ConsoleWriter& out);
OAuthResult<SignInOutcome> windsurf_sign_in(const accounts::ProviderSpec& row, const LoginOptions& options,
                                            const state::EnvSource& env, bool interactive, const ConsoleWriter& out);

// An Antigravity sign-in's stored entry after its Cloud project binding, with the line that tells
// the outcome: a bound project is the entry's account and also its `id`, where the credential's
// upkeep looks for it; a binding that failed or named no project leaves both to the first use.
accounts::OAuthCredential antigravity_bound_entry(const OAuthTokenSet& tokens, uint64_t now_ms,
                                              const accounts::AntigravityBinding& bound, const ConsoleWriter& out);

// The token in a line pasted from Windsurf's page: quotes dropped, then the first of
// access_token, id_token, firebase_id_token in the fragment or the query, else the whole line.
std::string windsurf_pasted_token(std::string_view line);
// True for the service's own key and session-token forms, which need no registration.
bool windsurf_token_is_key(std::string_view token);

// The URL with the scheme and host of `base` (trimmed, trailing "/" removed; a base without
// "://" is a host name reached over https), its path kept; unchanged for a blank base or one
// without a host. Moves a row's address to the server an account's sign-in named.
std::string url_with_origin_of(std::string_view url, std::string_view base);

// cursor-agent's sign-in file under the home variables, read into a stored sign-in.
OAuthResult<accounts::OAuthCredential> cursor_agent_import(const state::EnvSource& env, const ConsoleWriter& out,
                                                       uint64_t now_ms);
// The stored form of a Cursor token set: the expiry is the token's own "exp" when it has one.
accounts::OAuthCredential cursor_entry_from_tokens(const OAuthTokenSet& tokens, uint64_t now_ms);

} // namespace quarnel::cli
