// tools/linear/session_auth.cpp: a session's Linear credential from the environment or auth.json.
#include "tools/linear/session_auth.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "ai/http/client.h"
#include "ai/http/url_check.h"
#include "platform/wall_clock.h"
#include "state/fs/dirs.h"
#include "text/number.h"
#include "text/percent_encode.h"
#include "text/white_space.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

namespace {

// A sign-in is renewed a minute before it runs out, so a request never meets the expiry.
constexpr uint64_t RENEW_AHEAD_MS = 60000;
constexpr uint64_t RENEW_ANSWER_LIMIT = 65536;
constexpr std::chrono::seconds RENEW_TIMEOUT{30};
constexpr uint64_t RENEW_LOCK_WAIT_SECONDS = 10;

std::optional<std::string> env_non_blank(const state::EnvSource& env, std::string_view name)
{
    const std::optional<std::string> value = env.var(name);
    if (!value)
        return std::nullopt;
    const std::string_view kept = text::trim_unicode_white_space(*value);
    if (kept.empty())
        return std::nullopt;
    return std::string(kept);
}

// auth.json as it was the first time it was needed; shared by a session's provider and refresh.
struct SessionStore {
    std::unique_ptr<state::EnvSource> env;
    std::once_flag once;
    std::optional<accounts::AuthStore> store;

    const std::optional<accounts::AuthStore>& get()
    {
        std::call_once(once, [this] { store = accounts::auth_load_from_env(*env); });
        return store;
    }
};

} // namespace

std::string linear_endpoint_resolve(const state::EnvSource& env)
{
    return env_non_blank(env, "QUARNEL_LINEAR_ENDPOINT").value_or(std::string(LINEAR_API_GRAPHQL));
}

std::string linear_oauth_token_url(const state::EnvSource& env)
{
    std::string host = env_non_blank(env, "QUARNEL_LINEAR_OAUTH_HOST").value_or(std::string(LINEAR_OAUTH_API_HOST));
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    if (host.find("://") == std::string::npos)
        host = "https://" + host;
    return host + "/oauth/token";
}

std::string linear_oauth_client_id(const state::EnvSource& env)
{
    return env_non_blank(env, "LINEAR_CLIENT_ID").value_or(std::string(LINEAR_OAUTH_CLIENT_ID));
}

std::optional<accounts::OAuthCredential> linear_signin_renew(const state::EnvSource& env,
                                                             const accounts::OAuthCredential& signin)
{
    const std::string url = linear_oauth_token_url(env);
    // The refresh token goes in the body: never in the clear to another machine.
    if (!ai::http::url_is_secure_or_loopback(url))
        return std::nullopt;
    auto client = ai::http::http_client_new(url);
    if (!client)
        return std::nullopt;
    const std::string body = "grant_type=refresh_token&client_id=" + text::url_percent_encode(linear_oauth_client_id(env))
        + "&refresh_token=" + text::url_percent_encode(signin.refresh);
    const ai::http::HeaderList headers{{"content-type", "application/x-www-form-urlencoded"},
                                       {"accept", "application/json"}};
    auto answer = ai::http::http_request(*client, ai::http::HttpRequest{"POST", headers, body, RENEW_ANSWER_LIMIT},
                                         RENEW_TIMEOUT);
    if (!answer || answer->status < 200 || answer->status > 299)
        return std::nullopt;
    const std::optional<std::string> access = linear_json_trimmed(answer->body, "access_token");
    if (!access)
        return std::nullopt;
    accounts::OAuthCredential renewed = signin;
    renewed.access = *access;
    if (std::optional<std::string> refresh = linear_json_trimmed(answer->body, "refresh_token"))
        renewed.refresh = std::move(*refresh);
    renewed.expires = 0;
    if (const auto lifetime = linear_json_field(answer->body, "expires_in"); lifetime) {
        if (const std::optional<uint64_t> seconds = text::parse_u64(*lifetime, text::LeadingPlus::refused))
            renewed.expires = accounts::oauth_expires_after(platform::unix_time_millis(), *seconds);
    }
    return renewed;
}

// The renewed sign-in into auth.json under its lock; a failed write keeps the token for this use.
void linear_signin_store(const state::EnvSource& env, std::string_view name, const accounts::OAuthCredential& renewed)
{
    const std::optional<std::filesystem::path> dir = state::config_dir_from_env(env);
    if (!dir)
        return;
    auto locked = accounts::auth_load_locked(dir->string(), RENEW_LOCK_WAIT_SECONDS);
    if (!locked)
        return;
    accounts::auth_put_credential(locked->store, name, renewed);
    (void)accounts::auth_save(locked->store);
}

std::optional<std::string> linear_credential_refresh(const state::EnvSource& env, std::string_view name,
                                                     const accounts::Credential& credential)
{
    if (const auto* key = std::get_if<accounts::ApiKeyCredential>(&credential)) {
        if (text::trim_unicode_white_space(key->key).empty())
            return std::nullopt;
        return key->key;
    }
    const auto& signin = std::get<accounts::OAuthCredential>(credential);
    const uint64_t now = platform::unix_time_millis();
    const uint64_t renew_at = signin.expires > RENEW_AHEAD_MS ? signin.expires - RENEW_AHEAD_MS : 0;
    if (signin.expires != 0 && !text::trim_unicode_white_space(signin.refresh).empty() && now >= renew_at) {
        if (std::optional<accounts::OAuthCredential> renewed = linear_signin_renew(env, signin)) {
            linear_signin_store(env, name, *renewed);
            return "Bearer " + renewed->access;
        }
    }
    if (text::trim_unicode_white_space(signin.access).empty())
        return std::nullopt;
    if (signin.access.starts_with("Bearer "))
        return signin.access;
    return "Bearer " + signin.access;
}

std::optional<std::string> linear_refresh_signins(const state::EnvSource& env, const accounts::AuthStore& store)
{
    const Result<std::vector<state::AccountAddress>> entries = accounts::auth_find_entries(store, "linear");
    if (!entries)
        return std::nullopt;
    for (const state::AccountAddress& address : *entries) {
        const accounts::AuthEntry* entry = accounts::auth_entry_of(store, address);
        if (!entry)
            continue;
        if (std::optional<std::string> token = linear_credential_refresh(env, entry->key, entry->credential))
            return token;
    }
    return std::nullopt;
}

std::optional<std::string> linear_credential_token(const state::EnvSource& env, const accounts::AuthStore& store,
                                                   const state::AccountAddress& address)
{
    const bool env_alias = address.alias && *address.alias == "env";
    if (!env_alias)
        if (const accounts::AuthEntry* entry = accounts::auth_entry_of(store, address))
            if (std::optional<std::string> token = linear_credential_refresh(env, entry->key, entry->credential))
                return token;
    if (!address.alias || env_alias)
        return env_non_blank(env, "LINEAR_API_KEY");
    return std::nullopt;
}

LinearAuthProvider linear_session_auth(const state::EnvSource& env, LinearSessionSettings settings)
{
    auto store = std::make_shared<SessionStore>();
    store->env = env.clone_box();
    return [store, settings]() -> std::optional<LinearAuth> {
        if (settings.off)
            return std::nullopt;
        std::optional<std::string> token = env_non_blank(*store->env, "LINEAR_API_KEY");
        if (!token && store->get())
            token = linear_refresh_signins(*store->env, *store->get());
        if (!token)
            return std::nullopt;
        return LinearAuth{std::move(*token), linear_endpoint_resolve(*store->env), settings.team};
    };
}

LinearRefresh linear_session_refresh(const state::EnvSource& env, LinearSessionSettings settings)
{
    auto store = std::make_shared<SessionStore>();
    store->env = env.clone_box();
    return [store, settings]() -> std::optional<std::string> {
        if (settings.off || !store->get())
            return std::nullopt;
        return linear_refresh_signins(*store->env, *store->get());
    };
}

} // namespace quarnel::tools::linear
