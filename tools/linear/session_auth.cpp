// tools/linear/session_auth.cpp: a session's Linear credential from the environment or auth.json.
#include "tools/linear/session_auth.h"

#include <mutex>

#include "text/white_space.h"

namespace quarnel::tools::linear {

namespace {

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

std::optional<std::string> linear_credential_refresh(const state::EnvSource&, std::string_view,
                                                     const accounts::Credential& credential)
{
    if (const auto* key = std::get_if<accounts::ApiKeyCredential>(&credential)) {
        if (text::trim_unicode_white_space(key->key).empty())
            return std::nullopt;
        return key->key;
    }
    // Renewing a sign-in near its expiry needs the sign-in service's token exchange, which is not
    // wired here yet; the stored access token is used as it is, which is also what a failed
    // renewal falls back to.
    const auto& signin = std::get<accounts::OAuthCredential>(credential);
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
