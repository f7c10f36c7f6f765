// cli/oauth/requests.cpp: client rows, endpoint checks, the POST operations, random values, PKCE
// and the pause of the sign-in flows.
#include "cli/oauth/requests.h"
#include "text/white_space.h"

#include "ai/connect_headers.h"
#include "ai/http/client.h"
#include "ai/http/provider_error.h"
#include "ai/http/credential_guard.h"
#include "session/interrupt.h"
#include "platform/digest.h"
#include "platform/env.h"
#include "platform/random.h"

#include <array>
#include <thread>

namespace quarnel::cli {

// The client ids are the public identifiers of the providers' own command-line clients; the
// built-in values only hold their form, the variables name the real ones.
const OAuthClientRow XAI_DEVICE_ROW{
    "xai", "https://auth.x.ai/oauth2/device/code", "https://auth.x.ai/oauth2/token",
    "00000000-0000-4000-8000-000000000000", "XAI_OAUTH_CLIENT_ID", "XAI_OAUTH_HOST",
    "openid profile email offline_access grok-cli:access api:access", "https://cli-chat-proxy.x.ai/v1", false,
    {}, {}, {}};
const OAuthClientRow QWEN_DEVICE_ROW{
    "qwen", "https://chat.qwen.ai/api/v1/oauth2/device/code", "https://chat.qwen.ai/api/v1/oauth2/token",
    "00000000000000000000000000000000", "QWEN_OAUTH_CLIENT_ID", "QWEN_OAUTH_HOST",
    "openid profile email model.completion", "", true, {}, {}, {}};
const OAuthClientRow KIMI_DEVICE_ROW{
    "kimi", "https://auth.kimi.com/api/oauth/device_authorization", "https://auth.kimi.com/api/oauth/token",
    "00000000-0000-4000-8000-000000000000", "KIMI_OAUTH_CLIENT_ID", "KIMI_OAUTH_HOST", "", "", false, {}, {}, {}};
const OAuthClientRow MUSE_META_DEVICE_ROW{
    "muse", "https://www.meta.ai/oidc/device/authorization/", "https://www.meta.ai/oidc/device/token/",
    "0000000000000000", "QUARNEL_MUSE_CLIENT_ID", "QUARNEL_MUSE_OAUTH_HOST", "", "", false, {}, {}, {}};
const OAuthClientRow OPENAI_OAUTH_ROW{
    "openai", {}, {}, "app_000000000000000000000000", "OPENAI_OAUTH_CLIENT_ID", "OPENAI_OAUTH_HOST", "",
    "https://auth.openai.com", false, {}, {}, {}};
const OAuthClientRow CURSOR_OAUTH_ROW{
    "cursor", {}, {}, "00000000000000000000000000000000", "", "CURSOR_OAUTH_HOST", "", "", false,
    "https://cursor.com/loginDeepControl", "https://api2.cursor.sh/auth/poll",
    "https://api2.cursor.sh/auth/exchange_user_api_key"};

namespace {

std::string_view without_trailing_slashes(std::string_view s)
{
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// "host/path" of a URL: everything from the first "/" after "://" (empty when none).
std::string_view url_path_of(std::string_view url)
{
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t slash = url.find('/', from);
    return slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
}

// The refusal of an address a sign-in credential may not go to.
std::string credential_refusal(std::string_view url)
{
    return std::string(url)
        + ": credentials go over https only (or http to localhost); for a gateway on your own network set "
          "QUARNEL_ALLOW_HTTP=1";
}

OAuthResult<PostAnswer> post(std::string_view url, std::string_view body, const ai::http::HeaderList& headers)
{
    if (auto checked = endpoint_url_check(url); !checked)
        return std::unexpected(checked.error());
    auto client = ai::http::http_client_new(url);
    if (!client)
        return std::unexpected(ai::http::describe_provider_error(client.error()));
    const ai::http::HttpRequest request{"POST", headers, body, OAUTH_ANSWER_LIMIT};
    auto answer = ai::http::http_request(*client, request, OAUTH_POST_TIMEOUT);
    if (!answer)
        return std::unexpected(ai::http::describe_provider_error(answer.error()));
    return PostAnswer{answer->status, std::move(answer->body)};
}

OAuthResult<std::string> random_text(size_t bytes)
{
    std::array<uint8_t, 48> buffer{};
    if (auto filled = platform::random_fill(std::span<uint8_t>(buffer.data(), bytes)); !filled)
        return std::unexpected("no source of random numbers: " + filled.error().message());
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(buffer.data()), bytes));
}

} // namespace

const OAuthClientRow* device_client_row(std::string_view provider)
{
    for (const OAuthClientRow* row : {&XAI_DEVICE_ROW, &QWEN_DEVICE_ROW, &KIMI_DEVICE_ROW, &MUSE_META_DEVICE_ROW})
        if (row->name == provider)
            return row;
    return nullptr;
}

std::optional<std::string> env_override(const state::EnvSource& env, std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    auto value = env.var(name);
    if (!value || text::trim_ascii_white_space(*value).empty())
        return std::nullopt;
    return std::string(text::trim_ascii_white_space(*value));
}

ResolvedClient oauth_client_endpoint_resolve(const OAuthClientRow& row, std::optional<std::string> client_id_override,
                                             std::optional<std::string> host_override)
{
    ResolvedClient out;
    const bool id_given = client_id_override && !text::trim_ascii_white_space(*client_id_override).empty();
    out.client_id = id_given ? std::string(text::trim_ascii_white_space(*client_id_override)) : std::string(row.default_client_id);
    if (host_override && !text::trim_ascii_white_space(*host_override).empty()) {
        const std::string_view host = without_trailing_slashes(text::trim_ascii_white_space(*host_override));
        out.base_url = host.find("://") != std::string_view::npos ? std::string(host) : "https://" + std::string(host);
    } else {
        out.base_url = std::string(row.default_base_url);
    }
    return out;
}

std::string oauth_url_with_host_override(std::string_view default_url, std::optional<std::string_view> host_override)
{
    if (!host_override)
        return std::string(default_url);
    const std::string_view host = without_trailing_slashes(*host_override);
    const std::string path(url_path_of(default_url));
    if (host.find("://") != std::string_view::npos)
        return std::string(host) + path;
    return "https://" + std::string(host) + path;
}

std::string oauth_token_url(std::optional<std::string_view> host_override, std::string_view url)
{
    if (!host_override)
        return std::string(url);
    const std::string_view host = without_trailing_slashes(text::trim_ascii_white_space(*host_override));
    std::string_view rest = url_path_of(url);
    if (!rest.empty())
        rest.remove_prefix(1);
    if (host.find("://") != std::string_view::npos)
        return std::string(host) + "/" + std::string(rest);
    return "https://" + std::string(host) + "/" + std::string(rest);
}

OAuthResult<void> credential_url_check(std::string_view url, bool private_networks_allowed)
{
    const auto parsed = ai::http::http_url_parse(url);
    if (!parsed || !ai::http::credential_destination_allowed(*parsed, private_networks_allowed))
        return std::unexpected(credential_refusal(url));
    return {};
}

OAuthResult<ai::http::HttpUrl> endpoint_url_check(std::string_view url)
{
    auto parsed = ai::http::http_url_parse(url);
    if (!parsed)
        return std::unexpected(ai::http::describe_provider_error(parsed.error()));
    if (auto allowed = credential_url_check(url, platform::env_var("QUARNEL_ALLOW_HTTP") == "1"); !allowed)
        return std::unexpected(allowed.error());
    return *parsed;
}

OAuthResult<PostAnswer> http_post_form(std::string_view url, std::string_view body)
{
    return post(url, body, {{"content-type", "application/x-www-form-urlencoded"}});
}

OAuthResult<PostAnswer> http_post_json(std::string_view url, std::string_view body)
{
    return post(url, body, {{"content-type", "application/json"}});
}

OAuthResult<PostAnswer> connect_post_json(std::string_view url, std::string_view body)
{
    return post(url, body, ai::connect_request_headers("application/json", ""));
}

OAuthResult<void> sign_in_wait(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const session::CancelFlag flag = session::cancel_flag_if_created();
        if (flag && flag->load())
            return std::unexpected(std::string(TEXT_SIGN_IN_STOPPED));
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return {};
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                   std::chrono::milliseconds(50)));
    }
}

OAuthResult<std::string> oauth_state_new() { return random_text(16); }

// The verifier is hashed into its challenge at once: a digest that cannot be taken answers here.
OAuthResult<std::string> pkce_verifier_new()
{
    if (Result<void> ready = platform::digests_available(); !ready)
        return std::unexpected(ready.error().message());
    return random_text(48);
}

std::string pkce_challenge(std::string_view verifier)
{
    const platform::Sha256 digest = platform::sha256(verifier);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

OAuthResult<std::string> pkce_token_exchange(std::string_view exchange_url, std::string_view code,
                                             std::string_view verifier)
{
    const std::string body = json_object_of_strings(
        {{"code", std::string(code)}, {"code_verifier", std::string(verifier)}, {"code_challenge_method", "S256"}});
    auto answer = http_post_json(exchange_url, body);
    if (!answer)
        return std::unexpected(answer.error());
    if (answer->status != 200)
        return std::unexpected("the code exchange failed (" + std::to_string(answer->status)
                               + "): " + http_answer_summary(answer->body));
    auto key = json_top_level_string(answer->body, "key");
    if (!key)
        return std::unexpected("no key in the answer: " + describe_answer_shape(answer->body));
    return *key;
}

uint64_t oauth_now_millis()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

} // namespace quarnel::cli
