// session/run/account/credential.cpp: an account's credential from its sources, in their order.
#include "session/run/account/credential.h"

#include "accounts/catalog/fetch/cloudflare_account.h"
#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/credentials/env_getter.h"
#include "accounts/credentials/local_sign_ins.h"
#include "platform/file.h"
#include "platform/wall_clock.h"
#include "session/run/account/endpoints.h"
#include "session/run/account/signin_services.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::session {
namespace {

using accounts::AuthEntry;
using accounts::OAuthCredential;
using accounts::ProviderSpec;

// Tokens this close to their end are refreshed before use.
constexpr uint64_t CREDENTIAL_EXPIRY_MARGIN_MS = 60000;

bool credential_is_env_alias(const state::AccountAddress& account) { return account.alias && *account.alias == "env"; }

uint64_t credential_clock_ms()
{
    return platform::unix_time_millis();
}

const AuthEntry* credential_first_entry(const RunEnvironment& env, const state::AccountAddress& account,
                                        std::shared_ptr<const accounts::AuthStore>& holder)
{
    holder = env.auth_store();
    return holder ? accounts::auth_entry_of(*holder, account) : nullptr;
}

// The row's key variables in order: the first that is not blank gives the key as it stands.
std::optional<AccountCredential> credential_from_variables(const ProviderSpec& row, const RunEnvironment& env)
{
    for (std::string_view name : row.key_vars) {
        if (name.empty())
            continue;
        std::optional<std::string> value = env.get(name);
        if (value && !text::trim_unicode_white_space(*value).empty()) {
            AccountCredential credential;
            credential.key = std::move(*value);
            return credential;
        }
    }
    return std::nullopt;
}

// An API key of auth.json as a credential; none for an empty key (a custom server may take none).
std::optional<AccountCredential> credential_from_api_key(const ProviderSpec& row, const state::AccountAddress& account,
                                                         const accounts::ApiKeyCredential& key, const RunEnvironment& env)
{
    if (key.key.empty() && row.name != "custom")
        return std::nullopt;
    AccountCredential credential;
    credential.key = key.key;
    credential.base_url = stored_base_url(env, account);
    credential.api = stored_api_type(env, account);
    credential.thinking_off = stored_thinking_off(env, account);
    return credential;
}

AccountCredential credential_from_tokens(const ProviderSpec& row, const OAuthCredential& tokens)
{
    AccountCredential credential;
    credential.key = tokens.access;
    credential.base_url = provider_default_base_url(row, tokens.base);
    credential.account_id = tokens.id;
    credential.expires_ms = tokens.expires;
    credential.signed_in = true;
    return credential;
}

bool credential_tokens_current(const OAuthCredential& tokens, uint64_t now)
{
    if (tokens.expires == 0)
        return true;
    const uint64_t usable_until = tokens.expires < CREDENTIAL_EXPIRY_MARGIN_MS ? 0 : tokens.expires - CREDENTIAL_EXPIRY_MARGIN_MS;
    return now < usable_until;
}

// The refresh wrote new tokens to auth.json; the run's cached copy takes them too, so later
// look-ups of this run see what is on disk without reading it again.
void credential_cache_refreshed(const RunEnvironment& env, const state::AccountAddress& account, const OAuthCredential& tokens)
{
    std::shared_ptr<const accounts::AuthStore> cached = env.auth_store();
    if (!cached)
        return;
    accounts::AuthStore copy = *cached;
    AuthEntry* entry = accounts::auth_entry_of(copy, account);
    if (entry == nullptr || entry->oauth() == nullptr)
        return;
    entry->credential = tokens;
    env.auth_cache_set(std::move(copy));
}

std::optional<OAuthCredential> credential_refresh_tokens(const ProviderSpec& row, const state::AccountAddress& account,
                                                         const RunEnvironment& env, std::optional<std::string_view> wanting,
                                                         const OAuthCredential& tokens)
{
    std::optional<OAuthCredential> refreshed = signin_refresh(row, account, env.source(), wanting, &tokens);
    if (refreshed && *refreshed != tokens)
        credential_cache_refreshed(env, account, *refreshed);
    return refreshed;
}

OAuthCredential credential_muse_tokens(const accounts::MuseCredentials& muse)
{
    OAuthCredential tokens;
    tokens.access = muse.token.empty() ? muse.key : muse.token;
    tokens.base = muse.base;
    tokens.account = muse.person;
    return tokens;
}

// The stored authorization as a credential, without refresh: what the watch compares.
std::optional<AccountCredential> credential_peek_stored(const ProviderSpec& row, const state::AccountAddress& account,
                                                        const RunEnvironment& env)
{
    const StoredAuthorization stored = stored_authorization_lookup(env, account);
    if (const auto* key = std::get_if<accounts::ApiKeyCredential>(&stored))
        return credential_from_api_key(row, account, *key, env);
    if (const auto* tokens = std::get_if<OAuthCredential>(&stored); tokens && !tokens->access.empty())
        return credential_from_tokens(row, *tokens);
    return std::nullopt;
}

} // namespace

StoredAuthorization stored_authorization_lookup(const RunEnvironment& env, const state::AccountAddress& account)
{
    if (account.provider == "codex") {
        Result<std::optional<OAuthCredential>> home = codex_home_authorization(env.source(), account);
        if (home && *home)
            return **home;
        return std::monostate{};
    }
    std::shared_ptr<const accounts::AuthStore> holder;
    if (const AuthEntry* entry = credential_first_entry(env, account, holder)) {
        if (const accounts::ApiKeyCredential* key = entry->api_key())
            return *key;
        if (const OAuthCredential* tokens = entry->oauth())
            return *tokens;
    }
    if (account.provider == "muse" && !account.alias) {
        if (std::optional<accounts::MuseCredentials> muse = accounts::muse_auth_load(env.source()))
            return credential_muse_tokens(*muse);
    }
    return std::monostate{};
}

std::string stored_base_url(const RunEnvironment& env, const state::AccountAddress& account)
{
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    return store ? accounts::auth_base_of(*store, account) : std::string();
}

std::string stored_api_type(const RunEnvironment& env, const state::AccountAddress& account)
{
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    return store ? accounts::auth_api_type_of(*store, account) : std::string();
}

std::string stored_thinking_off(const RunEnvironment& env, const state::AccountAddress& account)
{
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    return store ? accounts::auth_thinking_off_of(*store, account) : std::string();
}

AccountCredential cloudflare_account_fill(std::string_view endpoint_template, AccountCredential credential,
                                          const RunEnvironment& env)
{
    if (endpoint_template.find("{account_id}") == std::string_view::npos ||
        accounts::cloudflare_accounts_lookup(credential.base_url))
        return credential;
    std::optional<std::string> id = env.get(accounts::CLOUDFLARE_ACCOUNT_ID_VAR);
    if (!id)
        return credential;
    std::string formed =
        std::string(accounts::CLOUDFLARE_ACCOUNTS_URL) + "/" + std::string(text::trim_unicode_white_space(*id));
    if (accounts::cloudflare_accounts_lookup(formed))
        credential.base_url = std::move(formed);
    return credential;
}

std::optional<AccountCredential> gemini_interactions_credential(const state::AccountAddress& account,
                                                                const RunEnvironment& env)
{
    if (credential_is_env_alias(account))
        return std::nullopt;
    std::shared_ptr<const accounts::AuthStore> holder;
    const AuthEntry* entry = credential_first_entry(env, account, holder);
    if (entry == nullptr)
        return std::nullopt;
    const accounts::ApiKeyCredential* key = entry->api_key();
    if (key == nullptr || text::trim_unicode_white_space(key->key).empty())
        return std::nullopt;
    AccountCredential credential;
    credential.key = key->key;
    credential.history_in_cloud = entry->interactions_store;
    return credential;
}

AccountCredential signin_credential_build(const ProviderSpec& row, const state::AccountAddress& account,
                                          const OAuthCredential& tokens, const RunEnvironment& env)
{
    const bool unusable_as_stored = (row.name == "muse" && tokens.access.empty() && !tokens.refresh.empty()) ||
                                    (row.name == "antigravity" && (tokens.base.empty() || tokens.id.empty()));
    if (!credential_tokens_current(tokens, credential_clock_ms()) || unusable_as_stored) {
        if (std::optional<OAuthCredential> refreshed = credential_refresh_tokens(row, account, env, tokens.access, tokens))
            return credential_from_tokens(row, *refreshed);
    }
    return credential_from_tokens(row, tokens);
}

std::optional<AccountCredential> stored_account_credential(const ProviderSpec& row,
                                                           const state::AccountAddress& account,
                                                           const RunEnvironment& env)
{
    if (row.name == "gemini-interactions")
        return gemini_interactions_credential(account, env);
    const StoredAuthorization stored = stored_authorization_lookup(env, account);
    if (std::holds_alternative<std::monostate>(stored)) {
        if (row.name != "antigravity" || account.alias)
            return std::nullopt;
        env.set_last_signin_failure({});
        Result<AntigravityStoreAnswer> answer = antigravity_token_load(env.source());
        if (!answer) {
            env.set_last_signin_failure(answer.error().message());
            return std::nullopt;
        }
        if (answer->tokens)
            return signin_credential_build(row, account, *answer->tokens, env);
        if (answer->failure)
            env.set_last_signin_failure(*answer->failure);
        return std::nullopt;
    }
    if (const auto* key = std::get_if<accounts::ApiKeyCredential>(&stored)) {
        std::optional<AccountCredential> credential = credential_from_api_key(row, account, *key, env);
        if (!credential)
            return std::nullopt;
        return cloudflare_account_fill(row.endpoint, std::move(*credential), env);
    }
    const OAuthCredential& tokens = std::get<OAuthCredential>(stored);
    if (row.name == "antigravity") {
        std::optional<OAuthCredential> refreshed = credential_refresh_tokens(row, account, env, std::nullopt, tokens);
        if (!refreshed)
            return std::nullopt;
        return signin_credential_build(row, account, *refreshed, env);
    }
    return signin_credential_build(row, account, tokens, env);
}

std::optional<AccountCredential> load_account_auth(const ProviderSpec& row, const state::AccountAddress& account,
                                                   const RunEnvironment& env)
{
    if (row.name == "gemini-interactions")
        return gemini_interactions_credential(account, env);
    std::optional<AccountCredential> from_env;
    if (!account.alias) {
        if (std::optional<AccountCredential> stored = stored_account_credential(row, account, env))
            return stored;
        from_env = credential_from_variables(row, env);
    } else if (credential_is_env_alias(account)) {
        from_env = credential_from_variables(row, env);
    } else {
        return stored_account_credential(row, account, env);
    }
    if (!from_env)
        return std::nullopt;
    return cloudflare_account_fill(row.endpoint, std::move(*from_env), env);
}

std::optional<AccountCredential> account_credential_peek(const ProviderSpec& row, const state::AccountAddress& account,
                                                         const RunEnvironment& env)
{
    if (row.name == "gemini-interactions")
        return gemini_interactions_credential(account, env);
    if (!credential_is_env_alias(account)) {
        if (std::optional<AccountCredential> stored = credential_peek_stored(row, account, env))
            return stored;
        if (account.alias)
            return std::nullopt;
    }
    return credential_from_variables(row, env);
}

std::string account_credential_or_error(const ProviderSpec& row, const state::AccountAddress& account,
                                        const RunEnvironment& env)
{
    if (row.name == "gemini-interactions")
        return std::string(state::translate_ui_text(
            "gemini-interactions needs its own saved Google AI Studio API key: use `quarnel login gemini-interactions[/alias]`"));
    if (row.sign_in == accounts::SignInKind::GoogleBrowser) {
        if (!account.alias && std::holds_alternative<std::monostate>(stored_authorization_lookup(env, account))) {
            if (std::string failure = env.last_signin_failure(); !failure.empty())
                return failure;
            if (std::optional<std::string> reason = antigravity_auth_reason(env.source()))
                return *reason;
        }
        return state::translate_filled("there is no Antigravity authorization: sign in with `quarnel login {}`",
                                       {state::account_address_text(account)});
    }
    // The Codex home is the codex account's only store: while its reader is missing, say so
    // rather than send the person to a sign-in that would not help.
    if (account.provider == "codex") {
        if (Result<std::optional<OAuthCredential>> home = codex_home_authorization(env.source(), account); !home)
            return home.error().message();
    }
    // The remaining messages are the catalog's own, one text for both.
    std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
    return accounts::account_credential_or_error(row, account, store.get());
}

} // namespace quarnel::session
