// session/run/connect/connection_builder.h: turns an account reached over HTTP (its provider row,
// endpoint address and credential) into a ready provider connection, after the address rules
// that keep a credential on safe roads; the caller's thread. The connection's credential watch
// and sign-in refresher read the environment later, on the turn's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/providers.h"
#include "ai/provider/request_config.h"
#include "session/run/account/credential.h"
#include "session/run/run_environment.h"
#include "state/models/account_address.h"
#include "platform/error.h"

namespace quarnel::session {

// What the connection knows of its credential: none, a key, or a sign-in.
enum class CredentialClass : uint8_t { NoKey = 0, Key = 1, SignIn = 2 };

using ai::provider::ThinkingOffMode;

// The stream-state kinds a dialect's decoder keeps.
inline constexpr uint8_t STREAM_KIND_CHAT = 0;
inline constexpr uint8_t STREAM_KIND_RESPONSES = 1;
inline constexpr uint8_t STREAM_KIND_ANTHROPIC = 2;
inline constexpr uint8_t STREAM_KIND_GEMINI = 3;
inline constexpr uint8_t STREAM_KIND_DEVIN = 4;
inline constexpr uint8_t STREAM_KIND_CODE_ASSIST = 7;
inline constexpr uint8_t STREAM_KIND_CURSOR = 8;
inline constexpr uint8_t STREAM_KIND_INTERACTIONS = 9;

// The facts by which the capability store and the turn tell connections apart.
struct ConnectionIdentity {
    bool official_endpoint = false;
    CredentialClass credential_class = CredentialClass::NoKey;
    std::optional<uint8_t> stream_kind; // none for the option picker
    bool signed_in_wire = false;
    bool operator==(const ConnectionIdentity&) const = default;
};

// What a Cloud Code Assist connection carries of the person's settings.
struct CloudCodeSettings {
    std::string config_dir;
    std::string account_label;
    bool credits = false; // the antigravity_credits key of settings.toml
    bool operator==(const CloudCodeSettings&) const = default;
};

// A built HTTP provider connection.
struct HttpConnection {
    ai::provider::RequestConfig config;
    ConnectionIdentity identity;
    uint64_t interactions_number = 0;        // 0 unless Gemini Interactions keeps the history in the cloud
    std::string identity_label;              // "{account}\n{account_id}"
    std::optional<CloudCodeSettings> cloud_code;
    uint64_t expires_ms = 0;
    bool refresh_enabled = false;
};

// Builds the connection: the Cloudflare id rule, the fixed Interactions endpoint, the plain-http
// rule for credentials, then the dialect's request configuration with the provider's headers and
// identity facts. Every refusal is an Error whose message is the person's line.
Result<HttpConnection> provider_connection_build(const accounts::ProviderSpec& spec,
                                                 const state::AccountAddress& account, std::string url,
                                                 AccountCredential credential, const RunEnvironment& env);

// Empty or blank text: none. Else "omit", "disable" or "native:VALUE" (VALUE trimmed, not empty).
Result<std::optional<ThinkingOffMode>> thinking_off_mode_parse(std::string_view text);

// Whether the url is the provider's own endpoint: its row's template, its own responses address,
// or the sign-in's own service address.
bool official_endpoint_test(const accounts::ProviderSpec& spec, std::string_view url, bool signed_in,
                            std::string_view account_id, std::string_view base_url);

// Whether a url matches an endpoint template, "{model}" standing for one plain path segment.
bool endpoint_template_matches(std::string_view endpoint_template, std::string_view url);

} // namespace quarnel::session
