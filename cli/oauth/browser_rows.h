// cli/oauth/browser_rows.h: the built-in clients of the browser sign-ins (OpenRouter, Devin,
// Windsurf, the Google sign-in of Antigravity) and of the Linear sign-in, with their override
// variables; read-only data and pure look-ups, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/env_source.h"

namespace quarnel::cli {

// One browser sign-in client. Unused addresses are empty. The client ids and the secret are
// public identifiers of the providers' own command-line clients; the built-in values only hold
// their form, the override variables name the real ones.
struct BrowserClientRow {
    std::string_view name;
    std::string_view page_url;      // the page the person opens
    std::string_view exchange_url;  // key exchange, code exchange, token or registration address
    std::string_view status_url;    // Devin: the user-status address
    std::string_view default_client_id;
    std::string_view client_id_variable;
    std::string_view default_client_secret;
    std::string_view client_secret_variable;
    std::string_view host_variable; // replaces scheme and host of every address, keeping paths
};

extern const BrowserClientRow OPENROUTER_BROWSER_ROW;
extern const BrowserClientRow DEVIN_BROWSER_ROW;
extern const BrowserClientRow WINDSURF_BROWSER_ROW;
extern const BrowserClientRow GOOGLE_BROWSER_ROW;
extern const BrowserClientRow LINEAR_BROWSER_ROW;

// A row with its overrides applied.
struct ResolvedBrowserClient {
    std::string page_url;
    std::string exchange_url;
    std::string status_url;
    std::string client_id;
    std::string client_secret;
};

// Windsurf's host variable names its whole registration address (see windsurf_registration_url);
// every other row's host variable replaces scheme and host and keeps the built-in paths.
ResolvedBrowserClient browser_client_resolve(const BrowserClientRow& row, const state::EnvSource& env);

// Windsurf: without an override the row's address; with one, the override without trailing
// "/", unchanged when it holds "://", else after "https://".
std::string windsurf_registration_url(std::string_view row_url, std::optional<std::string_view> host_override);

// The Linear sign-in: the origins come from QUARNEL_LINEAR_OAUTH_HOST when set.
inline constexpr std::string_view LINEAR_REDIRECT_URI = "http://localhost:8484/callback";
inline constexpr uint16_t LINEAR_REDIRECT_PORT = 8484;
std::string linear_authorize_url(std::optional<std::string_view> origin, std::string_view client_id,
                                 std::string_view state, std::string_view challenge);
std::string linear_token_url(std::optional<std::string_view> origin);
// LINEAR_CLIENT_ID when non-empty after trimming, else the built-in id.
std::string linear_client_id(const state::EnvSource& env);
// The GraphQL address: QUARNEL_LINEAR_ENDPOINT when set, else Linear's own.
std::string linear_graphql_url(const state::EnvSource& env);

} // namespace quarnel::cli
