// session/run/connect/connection_builder.cpp: the provider connection builder.
#include "session/run/connect/connection_builder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "accounts/catalog/fetch/antigravity_models.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "accounts/credentials/endpoint_names.h"
#include "ai/http/credential_guard.h"
#include "ai/http/provider_error.h"
#include "ai/http/url.h"
#include "ai/provider/credential_hooks.h"
#include "ai/provider/endpoints.h"
#include "ai/provider/request_config.h"
#include "session/run/account/credential_watch.h"
#include "session/run/account/signin_services.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "state/settings/load.h"
#include "text/packed_texts.h"
#include "text/white_space.h"
#include "tools/shell/discovery.h"

namespace quarnel::session {

namespace {

using accounts::SignInKind;
using ai::WireDialect;
using ai::provider::ConfigResult;

constexpr std::string_view BUILDER_CHAT_PATH = "/chat/completions";
constexpr std::string_view BUILDER_RESPONSES_PATH = "/responses";

// Providers whose keys are subscription sign-ins in all but name.
constexpr auto SIGN_IN_CLASS_PROVIDERS = text::pack_texts([] {
    return std::array<std::string_view, 10>{
        "zai", "kimi", "muse", "codex", "devin", "windsurf", "xiaomi-cn", "xiaomi-sgp", "xiaomi-ams", "alibaba-plan",
    };
});

// Numbers the Gemini Interactions connections that keep their history in the cloud; unique in
// the process.
std::atomic<uint64_t> g_interactions_next{1};

Error builder_refusal(std::string text) { return Error::invalid(std::move(text)); }

Error builder_translated_refusal(std::string_view english)
{
    return Error::invalid(std::string(state::translate_ui_text(english)));
}

// The chat-completions address of a row rewritten to its responses address.
std::string builder_responses_address(std::string_view chat_address)
{
    const size_t at = chat_address.rfind(BUILDER_CHAT_PATH);
    if (at == std::string_view::npos)
        return std::string(chat_address);
    return std::string(chat_address.substr(0, at)) + std::string(BUILDER_RESPONSES_PATH);
}

bool builder_sign_in_refreshes(SignInKind kind)
{
    return kind == SignInKind::DeviceCode || kind == SignInKind::ChatGptDevice || kind == SignInKind::CursorLogin ||
           kind == SignInKind::GoogleBrowser;
}

// Hands the connection new tokens of the same account, asked of the sign-in on the turn's thread.
// The row may be a variant made for this connection (a custom account's API type), so the
// upkeep keeps its own copy for the state to point at.
class SignInRefresher final : public ai::provider::TokenRefresher {
public:
    SignInRefresher(const accounts::ProviderSpec& row, RefreshState state) : m_row(row), m_state(std::move(state))
    {
        m_state.row = &m_row;
    }

    std::optional<ai::provider::RefreshedToken> refresh(std::string_view current_token) override
    {
        std::optional<RefreshedToken> fresh = signin_refresh_callback(m_state, current_token);
        if (!fresh)
            return std::nullopt;
        return ai::provider::RefreshedToken{std::move(fresh->access_token), fresh->expires_ms};
    }

private:
    accounts::ProviderSpec m_row;
    RefreshState m_state;
};

// Tells the connection what became of its account's stored credential.
class CredentialWatch final : public ai::provider::CredentialSource {
public:
    CredentialWatch(const accounts::ProviderSpec& row, WatchState state) : m_row(row), m_state(std::move(state))
    {
        m_state.row = &m_row;
    }

    ai::provider::CredentialAnswer reload(std::string_view current_credential) override
    {
        using Kind = ai::provider::CredentialAnswer::Kind;
        const WatchOutcome outcome = credential_watch_callback(m_state, current_credential);
        struct Answer {
            ai::provider::CredentialAnswer operator()(const WatchUnchanged&) const { return {}; }
            ai::provider::CredentialAnswer operator()(const WatchNewToken& token) const
            {
                return {Kind::NewCredential, token.access_token, token.expires_ms};
            }
            ai::provider::CredentialAnswer operator()(const WatchMovedTo& moved) const
            {
                return {Kind::MovedTo, moved.account, 0};
            }
            ai::provider::CredentialAnswer operator()(const WatchStopped& stopped) const
            {
                return {Kind::SignedOut, stopped.message, 0};
            }
        };
        return std::visit(Answer{}, outcome);
    }

    ai::provider::CredentialAnswer key_recheck(std::string_view current_credential) override
    {
        std::optional<std::string> key = watch_changed_api_key(m_state, current_credential);
        if (!key)
            return {};
        return {ai::provider::CredentialAnswer::Kind::NewCredential, std::move(*key), 0};
    }

private:
    accounts::ProviderSpec m_row;
    WatchState m_state;
};

// The dialect's request configuration (the table of constructors), before the provider's headers.
ConfigResult builder_construct(const accounts::ProviderSpec& spec, const AccountCredential& credential, std::string url,
                               bool responses)
{
    namespace p = ai::provider;
    std::string key = credential.key;
    if (credential.signed_in && spec.sign_in == SignInKind::ChatGptDevice)
        return p::request_config_codex(std::move(key), std::move(url), credential.account_id);
    switch (spec.wire_family) {
    case accounts::WIRE_ANTHROPIC_MESSAGES:
        return credential.signed_in ? p::request_config_anthropic_bearer(std::move(key), std::move(url))
                                    : p::request_config_anthropic_key(std::move(key), std::move(url));
    case accounts::WIRE_CHAT_COMPLETIONS:
        if (!credential.signed_in && responses)
            return p::request_config_responses(std::move(key), std::move(url));
        return p::request_config_chat(std::move(key), std::move(url));
    case accounts::WIRE_GEMINI_GENERATE_CONTENT:
        if (spec.name == "antigravity")
            return p::request_config_code_assist(std::move(key), std::move(url), credential.account_id);
        return p::request_config_gemini_key(std::move(key), std::move(url));
    case accounts::WIRE_GEMINI_INTERACTIONS:
        // Only gemini-interactions speaks it, and it is built before the table.
        return p::request_config_gemini_interactions(std::move(key), std::move(url));
    case accounts::WIRE_OPENAI_RESPONSES:
        if (spec.sign_in == SignInKind::ChatGptDevice)
            return p::request_config_codex(std::move(key), std::move(url), credential.account_id);
        return p::request_config_responses(std::move(key), std::move(url));
    case accounts::WIRE_OPTION_PICKER: return p::request_config_option_picker(std::move(key), std::move(url));
    case accounts::WIRE_DEVIN_CONNECT: {
        auto config = p::request_config_devin(key, std::move(url));
        // The metadata of every request and the AssignModel call carry the key from the session,
        // and the credential upkeep compares the stored one with it.
        if (config && config->devin_session)
            config->devin_session->api_key = std::move(key);
        // A sign-in's session token counts as a sign-in, as the account's catalogue scope counts
        // it, so the capabilities a refresh published for the account are the connection's.
        if (config)
            config->signed_in = credential.signed_in;
        return config;
    }
    case accounts::WIRE_CURSOR: {
        auto config = p::request_config_cursor(std::move(key), std::move(url));
        // The service is told the shell this run would use when SHELL says nothing.
        if (config && config->cursor_session && config->cursor_session->state)
            if (auto shell = tools::choose_shell())
                config->cursor_session->state->chosen_shell = shell->path;
        return config;
    }
    }
    return std::unexpected(
        ai::http::TransportError::refused("wire family " + std::to_string(spec.wire_family) + " has no connection"));
}

std::optional<uint8_t> builder_stream_kind_of(const ai::provider::RequestConfig& config)
{
    switch (config.wire_family) {
    case WireDialect::AnthropicMessages: return STREAM_KIND_ANTHROPIC;
    case WireDialect::ChatCompletions: return STREAM_KIND_CHAT;
    case WireDialect::GeminiGenerateContent: return config.code_assist ? STREAM_KIND_CODE_ASSIST : STREAM_KIND_GEMINI;
    case WireDialect::GeminiInteractions: return STREAM_KIND_INTERACTIONS;
    case WireDialect::OpenAiResponses: return STREAM_KIND_RESPONSES;
    case WireDialect::OptionPicker: return std::nullopt;
    case WireDialect::DevinConnect: return STREAM_KIND_DEVIN;
    case WireDialect::CursorAgent: return STREAM_KIND_CURSOR;
    }
    return std::nullopt;
}

void builder_add_header(ai::provider::RequestConfig& config, std::string_view name, std::string_view value)
{
    config = ai::provider::request_config_add_header(std::move(config), std::string(name), std::string(value));
}

// The provider's own headers, after the constructor's.
void builder_provider_headers(HttpConnection& http, std::string_view provider, bool grok_proxy)
{
    ai::provider::RequestConfig& config = http.config;
    if (provider == "muse" || provider == "meta")
        builder_add_header(config, "x-client-id", "tbh:tui");
    if (provider == "subq") {
        // A stream of this provider that ends without its end marker counts as a dropped connection.
        config.provider_quirk = true;
    } else if (provider == "anthropic") {
        builder_add_header(config, "anthropic-beta", "context-management-2025-06-27");
    } else if (provider == "orcarouter") {
        builder_add_header(config, "x-orcarouter-include-cost", "true");
        config.session_header = "x-orcarouter-session-id";
    } else if (provider == "ultramarine") {
        builder_add_header(config, "x-session-id", "");
    } else if (grok_proxy) {
        builder_add_header(config, "x-xai-token-auth", "xai-grok-cli");
        builder_add_header(config, "x-grok-client-version", "1.0.46");
    }
}

// What every connection gets, whatever its dialect: settings of the Cloud Code Assist form, the
// identity label, the capability identity, the sign-in remedy and the credential upkeep.
void builder_tail(HttpConnection& http, const accounts::ProviderSpec& spec, const state::AccountAddress& account,
                  const AccountCredential& credential, const RunEnvironment& env)
{
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source());
    if (config_dir && spec.name == "antigravity" && http.config.code_assist) {
        const state::Settings settings = state::settings_load(config_dir);
        http.cloud_code = CloudCodeSettings{
            config_dir->string(),
            http.identity_label.substr(0, http.identity_label.find('\n')),
            settings.antigravity_credits == state::SettingToggle::On,
        };
    }
    ai::provider::request_config_capability_defaults(http.config);
    if (http.config.capability.state != ai::capability::CapabilityState::NotSetUp)
        http.config.capability.credential_kind = static_cast<uint8_t>(http.identity.credential_class);
    // A refused key is cured by signing the account in again; the environment's own has no login.
    if (account.alias != "env")
        http.config.auth_failure_message = "quarnel login " + state::account_address_text(account);
    if (builder_sign_in_refreshes(spec.sign_in) && credential.signed_in) {
        // The stored tokens are read afresh by the refresh itself.
        http.config.token_refresher = std::make_unique<SignInRefresher>(
            spec, RefreshState{account, &spec, credential.base_url, credential.account_id, std::nullopt, env});
        http.refresh_enabled = true;
    }
    http.expires_ms = http.refresh_enabled && spec.name == "codex" ? 0 : credential.expires_ms;
    http.config.token_expires_ms = http.expires_ms;
    http.config.credential_source =
        std::make_unique<CredentialWatch>(spec, watch_state_new(spec, account, credential, env));
}

Result<HttpConnection> builder_interactions(const accounts::ProviderSpec& spec, const state::AccountAddress& account,
                                            std::string url, const AccountCredential& credential,
                                            const RunEnvironment& env, std::string identity_label)
{
    if (url != ai::provider::GEMINI_INTERACTIONS_ENDPOINT)
        return std::unexpected(builder_translated_refusal(
            "gemini-interactions uses a fixed Google endpoint; URL overrides are not allowed"));
    if (credential.signed_in || text::trim_unicode_white_space(credential.key).empty())
        return std::unexpected(
            builder_translated_refusal("gemini-interactions needs its own saved Google AI Studio API key: use "
                                       "`quarnel login gemini-interactions[/alias]`"));
    ConfigResult config = ai::provider::request_config_gemini_interactions(credential.key, std::move(url));
    if (!config)
        return std::unexpected(builder_refusal(ai::http::describe_provider_error(config.error())));
    HttpConnection http;
    http.config = std::move(*config);
    http.identity_label = std::move(identity_label);
    http.identity.credential_class = CredentialClass::Key;
    http.identity.stream_kind = STREAM_KIND_INTERACTIONS;
    if (credential.history_in_cloud)
        http.interactions_number = g_interactions_next.fetch_add(1, std::memory_order_relaxed);
    builder_tail(http, spec, account, credential, env);
    return http;
}

} // namespace

Result<std::optional<ThinkingOffMode>> thinking_off_mode_parse(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    if (trimmed == "omit")
        return ThinkingOffMode{ThinkingOffMode::Kind::Omit, {}};
    if (trimmed == "disable")
        return ThinkingOffMode{ThinkingOffMode::Kind::Disable, {}};
    constexpr std::string_view NATIVE = "native:";
    if (trimmed.starts_with(NATIVE)) {
        const std::string_view value = text::trim_unicode_white_space(trimmed.substr(NATIVE.size()));
        if (!value.empty())
            return ThinkingOffMode{ThinkingOffMode::Kind::Native, std::string(value)};
    }
    return std::unexpected(
        builder_refusal("thinking_off `" + std::string(trimmed) + "`: expected omit, disable or native:<value>"));
}

bool endpoint_template_matches(std::string_view endpoint_template, std::string_view url)
{
    if (endpoint_template.empty())
        return false;
    constexpr std::string_view MODEL = "{model}";
    const size_t at = endpoint_template.find(MODEL);
    if (at == std::string_view::npos)
        return url == endpoint_template;
    const std::string_view prefix = endpoint_template.substr(0, at);
    const std::string_view suffix = endpoint_template.substr(at + MODEL.size());
    if (url.size() < prefix.size() + suffix.size() || !url.starts_with(prefix) || !url.ends_with(suffix))
        return false;
    const std::string_view model = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
    return !model.empty() && model.find_first_of("/?#&") == std::string_view::npos;
}

bool official_endpoint_test(const accounts::ProviderSpec& spec, std::string_view url, bool signed_in,
                            std::string_view account_id, std::string_view base_url)
{
    const std::string_view name = spec.name;
    if (name == "custom")
        return false;
    if (!signed_in && (name == "openai" || name == "xai"))
        return url == builder_responses_address(spec.endpoint);
    if (signed_in && spec.sign_in == SignInKind::ChatGptDevice)
        return url == std::string(accounts::CHATGPT_CODEX_BASE) + std::string(BUILDER_RESPONSES_PATH);
    if (signed_in && name == "antigravity" && !account_id.empty())
        return base_url.empty() || base_url == accounts::ANTIGRAVITY_PRODUCTION_BASE ||
               base_url == accounts::ANTIGRAVITY_DAILY_BASE;
    if (signed_in && (name == "xai" || name == "qwen"))
        return false;
    if (endpoint_template_matches(spec.endpoint, url))
        return true;
    if (name == "alibaba")
        return accounts::alibaba_workspace_endpoint(url);
    return false;
}

Result<HttpConnection> provider_connection_build(const accounts::ProviderSpec& spec,
                                                 const state::AccountAddress& account, std::string url,
                                                 AccountCredential credential, const RunEnvironment& env)
{
    const std::string account_text = state::account_address_text(account);
    if (url.find("{account_id}") != std::string::npos)
        return std::unexpected(builder_refusal(
            account_text + ": the Cloudflare account's id is not known — Ctrl+G on the account in /accounts (or "
                           "`quarnel auth models " + account_text + "`) finds it from the token; or type it as the "
                           "account's base URL, or set CLOUDFLARE_ACCOUNT_ID"));
    std::string identity_label = account_text + "\n" + credential.account_id;
    if (spec.name == "gemini-interactions")
        return builder_interactions(spec, account, std::move(url), credential, env, std::move(identity_label));

    // A credential never crosses a network in clear, except to this machine or, when the person
    // allows it with QUARNEL_ALLOW_HTTP=1, to an address literal of a private network; the same
    // rule holds for a custom account. An address that does not parse is refused below.
    if (!credential.key.empty()) {
        const auto origin = ai::http::http_url_parse(url);
        if (origin && !ai::http::credential_destination_allowed(*origin))
            return std::unexpected(
                builder_refusal(url + ": credentials go over https only (or http to localhost); for a gateway "
                                      "on your own network set QUARNEL_ALLOW_HTTP=1"));
    }

    CredentialClass credential_class = credential.signed_in     ? CredentialClass::SignIn
                                       : credential.key.empty() ? CredentialClass::NoKey
                                                                : CredentialClass::Key;
    const std::string proxy = device_sign_in_default_base("xai");
    const bool grok_proxy = !proxy.empty() && text::trim_unicode_white_space(url).starts_with(proxy);

    bool responses = false;
    if ((spec.name == "openai" || spec.name == "xai") && !credential.signed_in) {
        if (url == spec.endpoint) {
            url = builder_responses_address(url);
            responses = true;
        } else {
            responses = url.ends_with(BUILDER_RESPONSES_PATH);
        }
    }
    const bool official =
        official_endpoint_test(spec, url, credential.signed_in, credential.account_id, credential.base_url);
    if (std::ranges::find(SIGN_IN_CLASS_PROVIDERS, spec.name) != SIGN_IN_CLASS_PROVIDERS.end())
        credential_class = CredentialClass::SignIn;
    std::optional<ThinkingOffMode> thinking_off = QUARNEL_TRY(thinking_off_mode_parse(credential.thinking_off));

    ConfigResult config = builder_construct(spec, credential, std::move(url), responses);
    if (!config)
        return std::unexpected(builder_refusal(ai::http::describe_provider_error(config.error())));

    HttpConnection http;
    http.config = std::move(*config);
    http.identity_label = std::move(identity_label);
    builder_provider_headers(http, spec.name, grok_proxy);
    if (http.config.wire_family != WireDialect::OptionPicker) {
        http.identity.official_endpoint = official;
        http.identity.credential_class = credential_class;
        http.identity.stream_kind = builder_stream_kind_of(http.config);
        http.identity.signed_in_wire = credential.signed_in;
    }
    if (thinking_off)
        http.config = ai::provider::request_config_with_thinking_off(std::move(http.config), std::move(*thinking_off));
    builder_tail(http, spec, account, credential, env);
    return http;
}

} // namespace quarnel::session
