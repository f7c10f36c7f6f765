// ai/provider/request_config.h: the request configuration of one provider connection (where its
// requests go, their headers, credential upkeep, per-back-end session state) and its makers.
// A configuration belongs to its connection and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/capability/binding.h"
#include "ai/code_assist/session.h"
#include "ai/devin/session.h"
#include "ai/h2/connection.h"
#include "ai/http/client.h"
#include "ai/provider/backend_notices.h"
#include "ai/provider/credential_hooks.h"
#include "ai/provider/cursor_session.h"
#include "ai/provider/warmup_slot.h"
#include "ai/rate_limit.h"
#include "ai/sse.h"
#include "ai/stream/wire_dialect.h"

namespace quarnel::ai::provider {

// A sign-in token comes from a browser or subscription sign-in and is refreshed by the program.
enum class CredentialKind : uint8_t { None = 0, ApiKey = 1, SignInToken = 2 };

// How a request says "no thinking" on a connection whose account states it: by sending no
// reasoning control, the disabled thinking mode, or a word of the endpoint's own as the effort.
struct ThinkingOffMode {
    enum class Kind : uint8_t { Omit, Disable, Native };
    Kind kind = Kind::Omit;
    std::string native_value; // Native only; never empty
    bool operator==(const ThinkingOffMode&) const = default;
};

struct RequestConfig {
    http::HttpClient client;
    SseReader sse;
    RateLimitSnapshot exchange_facts; // what the stream itself reported during this exchange
    std::optional<code_assist::CodeAssistSession> code_assist;
    std::optional<devin::DevinSession> devin_session;
    http::HeaderList headers; // sent with every request; lower-case names
    std::optional<std::string> refusal;
    std::optional<std::string> auth_failure_message; // the command that cures a refused credential
    std::optional<std::string> sign_in_hint;         // Cursor: replaces the body of a refused sign-in
    capability::CapabilityBinding capability;
    WarmupSlotHandle warmup;
    std::unique_ptr<TokenRefresher> token_refresher;
    uint64_t token_expires_ms = 0;      // milliseconds since 1970
    uint64_t next_refresh_check_ms = 0; // milliseconds since 1970
    std::unique_ptr<CredentialSource> credential_source;
    std::optional<std::string_view> session_header;    // static text
    std::optional<std::string_view> turn_state_header; // static text
    std::optional<CursorSession> cursor_session;
    BackendNotices backend_notices; // the back end's notices and pending status for the person
    bool identity_changed = false;
    bool provider_quirk = false; // a stream without its end marker counts as a dropped connection
    bool signed_in = false;
    WireDialect wire_family = WireDialect::ChatCompletions;
    std::optional<ThinkingOffMode> thinking_off; // none: the account states no way
};

using ConfigResult = http::HttpResult<RequestConfig>;

// One maker per family. Each takes the credential (possibly empty) and the endpoint address;
// an address that does not parse gives its BadAddress error.
ConfigResult request_config_anthropic_key(std::string key, std::string endpoint);
ConfigResult request_config_anthropic_bearer(std::string token, std::string endpoint);
ConfigResult request_config_chat(std::string key, std::string endpoint);
ConfigResult request_config_responses(std::string key, std::string endpoint);
ConfigResult request_config_codex(std::string token, std::string endpoint, std::string account_id);
ConfigResult request_config_gemini_key(std::string key, std::string endpoint);
// An empty address means the default Code Assist streaming endpoint.
ConfigResult request_config_code_assist(std::string token, std::string endpoint, std::string project);
// The address given is ignored: the service has one fixed endpoint. A key that is empty or
// holds a byte outside 0x21..0x7E is Refused "Gemini Interactions requires a valid API key.".
ConfigResult request_config_gemini_interactions(std::string key, std::string endpoint);
ConfigResult request_config_option_picker(std::string key, std::string endpoint);
ConfigResult request_config_devin(std::string key, std::string endpoint);
ConfigResult request_config_cursor(std::string key, std::string endpoint);

inline constexpr const char* TEXT_INTERACTIONS_KEY = "Gemini Interactions requires a valid API key.";

// The endpoint a Code Assist connection uses for the address it was given.
std::string code_assist_endpoint(std::string_view address);

// Re-points a Code Assist connection at a model; other connections are given back unchanged.
// A model other than the one the variants were derived for empties them.
RequestConfig request_config_with_model(RequestConfig config, std::string_view model);
void request_config_set_model(RequestConfig& config, std::string_view model);

// The configuration whose requests switch thinking off the way the mode says.
RequestConfig request_config_with_thinking_off(RequestConfig config, ThinkingOffMode mode);

// Appends a header; a Gemini Interactions configuration is given back unchanged.
RequestConfig request_config_add_header(RequestConfig config, std::string name, std::string value);

// Sets the capability binding up when it is not yet (never for OptionPicker); idempotent.
void request_config_capability_defaults(RequestConfig& config);

// The credential kind the binding records for this configuration.
CredentialKind request_config_credential_kind(const RequestConfig& config);

// Opens a new HTTP/2 connection to the Cursor agent service's Run address.
http::HttpResult<h2::H2Connection> cursor_connector_open(const http::HttpUrl& origin, http::SharedFlag cancel);

// Closes the kept connection unless it has rested for fewer than `seconds` whole seconds; a
// connection without an idle-since instant is closed.
void http_client_close_if_idle(http::HttpClient& client, uint64_t seconds);

// Keeps the given answer header's value from now on (name stored with ASCII letters lowered);
// a value kept for an earlier name is forgotten.
void http_client_track_header(http::HttpClient& client, std::string_view name);

} // namespace quarnel::ai::provider
