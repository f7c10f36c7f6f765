#include "ai/provider/request_config.h"

#include <algorithm>
#include <chrono>

#include "ai/connect_headers.h"
#include "ai/effort.h"
#include "ai/h2/open.h"
#include "ai/http/url.h"
#include "ai/provider/endpoints.h"
#include "ai/provider/stream_request.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::ai::provider {
namespace {

using capability::ApiKind;
using capability::CapabilityState;

ConfigResult config_new(WireDialect family, std::string_view endpoint)
{
    auto client = http::http_client_new(endpoint);
    if (!client)
        return std::unexpected(std::move(client).error());
    RequestConfig config;
    config.client = std::move(*client);
    config.wire_family = family;
    return config;
}

void add(RequestConfig& config, std::string_view name, std::string value)
{
    config.headers.emplace_back(std::string(name), std::move(value));
}

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

// Some gateways want the key on both sides of the dash.
std::string basic_pair(std::string_view key) { return "Basic " + std::string(key) + "-" + std::string(key); }

std::optional<ApiKind> api_kind_of(const RequestConfig& config)
{
    switch (config.wire_family) {
    case WireDialect::AnthropicMessages: return ApiKind::AnthropicMessages;
    case WireDialect::ChatCompletions: return ApiKind::ChatCompletions;
    case WireDialect::GeminiGenerateContent:
        return config.code_assist ? ApiKind::CodeAssist : ApiKind::GeminiKey;
    case WireDialect::GeminiInteractions: return ApiKind::GeminiInteractions;
    case WireDialect::OpenAiResponses: return ApiKind::Responses;
    case WireDialect::OptionPicker: return std::nullopt;
    case WireDialect::DevinConnect: return ApiKind::Devin;
    case WireDialect::CursorAgent: return ApiKind::Cursor;
    }
    return std::nullopt;
}

bool key_is_printable(std::string_view key)
{
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x21 && b <= 0x7E;
    });
}

} // namespace

ConfigResult request_config_anthropic_key(std::string key, std::string endpoint)
{
    auto config = config_new(WireDialect::AnthropicMessages, endpoint);
    if (!config)
        return config;
    if (!key.empty())
        add(*config, "x-api-key", std::move(key));
    add(*config, "anthropic-version", std::string(ANTHROPIC_VERSION));
    return config;
}

ConfigResult request_config_anthropic_bearer(std::string token, std::string endpoint)
{
    auto config = config_new(WireDialect::AnthropicMessages, endpoint);
    if (!config)
        return config;
    add(*config, "authorization", bearer(token));
    add(*config, "anthropic-version", std::string(ANTHROPIC_VERSION));
    config->signed_in = true;
    return config;
}

ConfigResult request_config_chat(std::string key, std::string endpoint)
{
    auto config = config_new(WireDialect::ChatCompletions, endpoint);
    if (config && !key.empty())
        add(*config, "authorization", bearer(key));
    return config;
}

ConfigResult request_config_responses(std::string key, std::string endpoint)
{
    auto config = request_config_chat(std::move(key), std::move(endpoint));
    if (config)
        config->wire_family = WireDialect::OpenAiResponses;
    return config;
}

ConfigResult request_config_codex(std::string token, std::string endpoint, std::string account_id)
{
    auto config = config_new(WireDialect::OpenAiResponses, endpoint);
    if (!config)
        return config;
    add(*config, "authorization", bearer(token));
    add(*config, "originator", "codex_cli_rs");
    if (!account_id.empty())
        add(*config, "chatgpt-account-id", std::move(account_id));
    config->signed_in = true;
    config->session_header = CODEX_SESSION_HEADER;
    config->turn_state_header = CODEX_TURN_STATE_HEADER;
    http_client_track_header(config->client, CODEX_TURN_STATE_HEADER);
    return config;
}

ConfigResult request_config_gemini_key(std::string key, std::string endpoint)
{
    auto config = config_new(WireDialect::GeminiGenerateContent, endpoint);
    if (config)
        add(*config, "x-goog-api-key", std::move(key));
    return config;
}

std::string code_assist_endpoint(std::string_view address)
{
    const std::string_view trimmed = text::trim_unicode_white_space(address);
    if (trimmed.empty())
        return std::string(CODE_ASSIST_DEFAULT_ENDPOINT);
    if (trimmed.find(":streamGenerateContent") != std::string_view::npos)
        return std::string(trimmed);
    std::string_view base = trimmed;
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + std::string(CODE_ASSIST_STREAM_PATH);
}

ConfigResult request_config_code_assist(std::string token, std::string endpoint, std::string project)
{
    auto config = config_new(WireDialect::GeminiGenerateContent, code_assist_endpoint(endpoint));
    if (!config)
        return config;
    add(*config, "authorization", bearer(token));
    add(*config, "user-agent", std::string(CODE_ASSIST_USER_AGENT));
    add(*config, "x-goog-api-client", std::string(CODE_ASSIST_API_CLIENT));
    add(*config, "client-metadata", std::string(CODE_ASSIST_CLIENT_METADATA));
    config->signed_in = true;
    config->code_assist.emplace(std::move(project));
    return config;
}

ConfigResult request_config_gemini_interactions(std::string key, std::string)
{
    if (!key_is_printable(key))
        return std::unexpected(http::TransportError::refused(TEXT_INTERACTIONS_KEY));
    auto config = request_config_gemini_key(std::move(key), std::string(GEMINI_INTERACTIONS_ENDPOINT));
    if (!config)
        return config;
    config->wire_family = WireDialect::GeminiInteractions;
    config->signed_in = false;
    auto& binding = config->capability;
    binding = {};
    binding.state = CapabilityState::Unresolved;
    binding.label = "gemini-interactions";
    binding.mark_a = 1;
    binding.mark_b = 1;
    binding.credential_kind = static_cast<uint8_t>(CredentialKind::ApiKey);
    binding.api_kind = ApiKind::GeminiInteractions;
    return config;
}

ConfigResult request_config_option_picker(std::string key, std::string endpoint)
{
    auto config = config_new(WireDialect::OptionPicker, endpoint);
    if (config)
        add(*config, "authorization", bearer(key));
    return config;
}

ConfigResult request_config_devin(std::string key, std::string endpoint)
{
    auto config = config_new(WireDialect::DevinConnect, endpoint);
    if (!config)
        return config;
    for (auto& [name, value] : connect_request_headers("application/connect+proto", ""))
        add(*config, name, std::move(value));
    if (!key.empty())
        add(*config, "authorization", basic_pair(key));
    add(*config, "accept", "application/connect+proto");
    config->devin_session = devin::devin_session_new();
    return config;
}

ConfigResult request_config_cursor(std::string key, std::string endpoint)
{
    auto config = config_new(WireDialect::CursorAgent, endpoint);
    if (!config)
        return config;
    add(*config, "connect-protocol-version", "1");
    if (!key.empty())
        add(*config, "authorization", bearer(key));
    auto state = std::make_unique<CursorSessionState>();
    auto url = http::http_url_parse(endpoint.empty() ? std::string(CURSOR_RUN_ENDPOINT) : endpoint);
    if (!url)
        return std::unexpected(std::move(url).error());
    state->authority = url->host;
    if (url->port != (url->tls ? 443 : 80))
        state->authority += ":" + std::to_string(url->port);
    state->path = url->path;
    state->connector = [origin = *url](http::SharedFlag cancel) { return cursor_connector_open(origin, std::move(cancel)); };
    config->cursor_session = CursorSession{std::move(state)};
    return config;
}

void request_config_set_model(RequestConfig& config, std::string_view model)
{
    if (!config.code_assist)
        return;
    auto& session = *config.code_assist;
    if (session.catalog_model != model) {
        session.catalog_model = std::string(model);
        session.model_variants.clear();
        session.model_variants.shrink_to_fit();
        session.model_variants_valid = false;
    }
    session.model = std::string(model);
    session.model_has_effort_suffix = model_split_effort_suffix(model).level.has_value();
}

RequestConfig request_config_with_model(RequestConfig config, std::string_view model)
{
    request_config_set_model(config, model);
    return config;
}

RequestConfig request_config_with_thinking_off(RequestConfig config, ThinkingOffMode mode)
{
    config.thinking_off = std::move(mode);
    return config;
}

RequestConfig request_config_add_header(RequestConfig config, std::string name, std::string value)
{
    if (config.wire_family != WireDialect::GeminiInteractions)
        config.headers.emplace_back(std::move(name), std::move(value));
    return config;
}

CredentialKind request_config_credential_kind(const RequestConfig& config)
{
    if (config.signed_in || config.token_refresher)
        return CredentialKind::SignInToken;
    if (config.devin_session && !config.devin_session->api_key.empty())
        return CredentialKind::ApiKey;
    if (!headers_current_credential(config.headers).empty())
        return CredentialKind::ApiKey;
    return CredentialKind::None;
}

void request_config_capability_defaults(RequestConfig& config)
{
    auto& binding = config.capability;
    if (binding.state != CapabilityState::NotSetUp || config.wire_family == WireDialect::OptionPicker)
        return;
    const CredentialKind kind = request_config_credential_kind(config);
    binding = {};
    binding.state = CapabilityState::Unresolved;
    binding.credential_kind = static_cast<uint8_t>(kind);
    binding.api_kind = api_kind_of(config);
}

http::HttpResult<h2::H2Connection> cursor_connector_open(const http::HttpUrl& origin, http::SharedFlag cancel)
{
    return h2::http_connect(origin, std::move(cancel));
}

void http_client_close_if_idle(http::HttpClient& client, uint64_t seconds)
{
    if (client.idle_since) {
        const auto now = std::chrono::steady_clock::now();
        const auto idle = now > *client.idle_since
                              ? std::chrono::duration_cast<std::chrono::seconds>(now - *client.idle_since).count()
                              : 0;
        if (static_cast<uint64_t>(idle) < seconds)
            return;
    }
    client.connection.reset();
    client.idle_since.reset();
}

void http_client_track_header(http::HttpClient& client, std::string_view name)
{
    client.kept_header_name = text::ascii_lower(name);
    client.kept_header_value.reset();
}

} // namespace quarnel::ai::provider
