// cli/oauth/requests.h: the sign-in services' client rows, the endpoint checks, the POST
// operations with their fixed limits, random values and PKCE, the interruptible pause and the
// exchange of a code for a key; any thread (each call blocks its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http/url.h"
#include "state/env_source.h"
#include "cli/oauth/token_text.h"

namespace quarnel::cli {

// One provider's OAuth client, built in. Unused addresses are empty.
struct OAuthClientRow {
    std::string_view name;                      // the provider
    std::string_view device_authorization_url;
    std::string_view token_url;
    std::string_view default_client_id;
    std::string_view client_id_variable;        // empty: no override
    std::string_view host_variable;
    std::string_view scope;
    std::string_view default_base_url;          // issuer base of the ChatGPT row, model base of others
    bool pkce = false;                          // the first request carries a PKCE challenge
    std::string_view login_url;                 // Cursor: the login page
    std::string_view poll_url;                  // Cursor: the login poll
    std::string_view key_exchange_url;          // Cursor: the API key exchange
};

extern const OAuthClientRow XAI_DEVICE_ROW;
extern const OAuthClientRow QWEN_DEVICE_ROW;
extern const OAuthClientRow KIMI_DEVICE_ROW;
extern const OAuthClientRow MUSE_META_DEVICE_ROW;
extern const OAuthClientRow OPENAI_OAUTH_ROW;
extern const OAuthClientRow CURSOR_OAUTH_ROW;

// The device-code row of a provider name ("xai", "qwen", "kimi", "muse"), or none.
const OAuthClientRow* device_client_row(std::string_view provider);

// The value of an override variable when it is set and not blank after trimming.
std::optional<std::string> env_override(const state::EnvSource& env, std::string_view name);

struct ResolvedClient {
    std::string client_id;
    std::string base_url;
};
ResolvedClient oauth_client_endpoint_resolve(const OAuthClientRow& row, std::optional<std::string> client_id_override,
                                             std::optional<std::string> host_override);
// The override replaces scheme and host and keeps the URL's path.
std::string oauth_url_with_host_override(std::string_view default_url, std::optional<std::string_view> host_override);
std::string oauth_token_url(std::optional<std::string_view> host_override, std::string_view url);

// ai::http::credential_destination_allowed in the sign-in's words: the refusal names the address
// and the variable; an address that does not parse is refused too.
OAuthResult<void> credential_url_check(std::string_view url, bool private_networks_allowed);
// The parse, then the same check with private networks allowed by QUARNEL_ALLOW_HTTP (exactly
// "1"); every sign-in request passes here, since each carries a code, a token or a verifier in
// its body.
OAuthResult<ai::http::HttpUrl> endpoint_url_check(std::string_view url);

struct PostAnswer {
    uint16_t status = 0;
    std::string body;
};
inline constexpr auto OAUTH_POST_TIMEOUT = std::chrono::seconds(30);
inline constexpr uint64_t OAUTH_ANSWER_LIMIT = 65536;

// Any HTTP status is a value; only a refused address or a transport failure is an error.
OAuthResult<PostAnswer> http_post_form(std::string_view url, std::string_view body);
OAuthResult<PostAnswer> http_post_json(std::string_view url, std::string_view body);
OAuthResult<PostAnswer> connect_post_json(std::string_view url, std::string_view body);

inline constexpr std::string_view TEXT_SIGN_IN_STOPPED = "Ctrl+C: the sign-in stopped";
// Sleeps in slices of at most 50 ms, ending early with TEXT_SIGN_IN_STOPPED on Ctrl+C.
OAuthResult<void> sign_in_wait(std::chrono::milliseconds duration);

OAuthResult<std::string> oauth_state_new();
OAuthResult<std::string> pkce_verifier_new();
std::string pkce_challenge(std::string_view verifier);

// POSTs the code and verifier as JSON; the answer's "key" member is the result.
OAuthResult<std::string> pkce_token_exchange(std::string_view exchange_url, std::string_view code,
                                             std::string_view verifier);

// Milliseconds since 1970 by the system clock.
uint64_t oauth_now_millis();

} // namespace quarnel::cli
