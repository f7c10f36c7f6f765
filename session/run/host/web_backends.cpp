// session/run/host/web_backends.cpp: web search and fetch-fallback accounts.
#include "session/run/host/web_backends.h"

#include <limits>
#include <variant>

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/providers.h"
#include "session/run/run_environment.h"
#include "state/fs/dirs.h"
#include "state/models/model_ref.h"
#include "text/white_space.h"

namespace quarnel::session {
namespace {

constexpr size_t FIRECRAWL = 5;
constexpr size_t ONION = 9;
constexpr size_t CONTEXT_DEV = 10;
constexpr size_t RUCAPTCHA = 11;
constexpr std::string_view GOOGLE_DEFAULT_MODEL = "gemini-3.5-flash-lite";

bool is_blank_web_text(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

std::optional<std::string> non_blank_var(const state::EnvSource& env, std::string_view name) {
    if (name.empty())
        return std::nullopt;
    std::optional<std::string> value = env.var(name);
    if (!value || is_blank_web_text(*value))
        return std::nullopt;
    return value;
}

const accounts::AuthEntry* first_matching(const state::AccountAddress& account,
                                          const std::vector<accounts::AuthEntry>& entries) {
    for (const accounts::AuthEntry& entry : entries)
        if (state::provider_ref_matches(account, entry.key))
            return &entry;
    return nullptr;
}

// The key a stored entry gives: an API key that is not blank. A sign-in, or a blank key, gives
// none, and the account is then not usable for the web services.
std::optional<std::string> stored_key(const accounts::AuthEntry& entry) {
    const auto* key = std::get_if<accounts::ApiKeyCredential>(&entry.credential);
    if (!key || is_blank_web_text(key->key))
        return std::nullopt;
    return key->key;
}

std::string without_trailing_slashes(std::string_view base) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

std::optional<std::string> service_address(size_t provider, std::string_view base, std::string_view model) {
    if (base.empty())
        return std::nullopt;
    const std::string root = without_trailing_slashes(base);
    const std::string_view name = WEB_PROVIDERS[provider].name;
    if (name == "xai" || name == "openai")
        return root + "/responses";
    if (name == "google")
        return root + "/models/" + std::string(model.empty() ? GOOGLE_DEFAULT_MODEL : model) + ":generateContent";
    if (name == "openrouter" || name == "perplexity")
        return root + "/chat/completions";
    return root;
}

// The index of a service as the settings may name it; none for any other name.
std::optional<size_t> web_engine_index(std::string_view name) {
    if (name == "context.dev")
        return CONTEXT_DEV;
    if (name == "2captcha")
        return RUCAPTCHA;
    const size_t index = accounts::web_service_index(name);
    if (index >= accounts::WEB_SERVICE_COUNT)
        return std::nullopt;
    return index;
}

// NAME/env, then NAME, then every stored account of the service in store order.
std::optional<WebBackend> first_backend_of(size_t provider, const accounts::AuthStore& store,
                                           const state::EnvSource& env) {
    const std::string name(WEB_PROVIDERS[provider].name);
    std::vector<state::AccountAddress> candidates = {{name, "env"}, {name, std::nullopt}};
    if (Result<std::vector<state::AccountAddress>> stored = accounts::auth_find_entries(store, name))
        candidates.insert(candidates.end(), stored->begin(), stored->end());
    for (const state::AccountAddress& account : candidates)
        if (std::optional<WebBackend> backend = web_backend_for_account(provider, account, {}, store.entries, env))
            return backend;
    return std::nullopt;
}

std::optional<size_t> fallback_index(const std::optional<state::FetchFallback>& setting) {
    if (!setting)
        return FIRECRAWL;
    switch (*setting) {
    case state::FetchFallback::Onion: return ONION;
    case state::FetchFallback::ContextDev: return CONTEXT_DEV;
    case state::FetchFallback::Rucaptcha: return RUCAPTCHA;
    case state::FetchFallback::Off: return std::nullopt;
    case state::FetchFallback::Firecrawl: return FIRECRAWL;
    }
    return FIRECRAWL;
}

// An entry of the `search` list: an account address, or a model reference naming an account.
std::optional<WebBackend> listed_backend(std::string_view item, const accounts::AuthStore& store,
                                         const state::EnvSource& env) {
    std::optional<state::AccountAddress> account;
    std::string model;
    if (Result<state::AccountAddress> address = state::account_address_parse(item)) {
        account = std::move(*address);
    } else if (Result<state::ModelRef> reference = state::model_ref_parse(item); reference && reference->account) {
        account = std::move(reference->account);
        model = reference->model.value_or("");
    }
    if (!account)
        return std::nullopt;
    const std::optional<size_t> provider = web_engine_index(account->provider);
    if (!provider)
        return std::nullopt;
    return web_backend_for_account(*provider, *account, model, store.entries, env);
}

void apply_catalog_limits(std::vector<WebBackend>& search, const state::EnvSource& env) {
    const std::vector<accounts::CatalogAccount> catalog =
        accounts::models_catalog_read_or_empty(state::config_dir_from_env(env));
    for (WebBackend& backend : search) {
        const std::string_view model = backend.model.empty() ? WEB_PROVIDERS[backend.provider].name : backend.model;
        const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalog, backend.label, model);
        if (!row || !row->searches)
            continue;
        constexpr uint64_t most = std::numeric_limits<uint64_t>::max() / 1000;
        if (*row->searches <= most)
            backend.catalog_limit = *row->searches * 1000;
    }
}

} // namespace

std::optional<std::string> web_provider_key(size_t provider, const state::EnvSource& env) {
    if (provider >= WEB_PROVIDERS.size())
        return std::nullopt;
    if (const accounts::ProviderSpec* row = accounts::provider_find(WEB_PROVIDERS[provider].name))
        for (std::string_view variable : row->key_vars)
            if (std::optional<std::string> value = non_blank_var(env, variable))
                return value;
    return non_blank_var(env, WEB_PROVIDERS[provider].variable);
}

std::optional<WebBackend> web_backend_for_account(size_t provider, const state::AccountAddress& account,
                                                  std::string_view model,
                                                  const std::vector<accounts::AuthEntry>& entries,
                                                  const state::EnvSource& env) {
    if (provider >= WEB_PROVIDERS.size())
        return std::nullopt;
    const accounts::AuthEntry* entry = first_matching(account, entries);
    std::optional<std::string> key;
    bool key_stored = false;
    if (account.alias == "env") {
        key = web_provider_key(provider, env);
    } else if (entry) {
        key = stored_key(*entry);
        key_stored = true;
    } else if (!account.alias) {
        key = web_provider_key(provider, env);
    }
    if (!key)
        return std::nullopt;

    WebBackend backend;
    backend.provider = provider;
    backend.model = std::string(model);
    backend.label = state::account_address_text(account);
    backend.key = std::move(*key);
    // A stored address carries only the key stored with it: a key from the environment never
    // goes to an address that the environment did not name.
    if (entry && key_stored)
        backend.address = service_address(provider, entry->base, backend.model);
    return backend;
}

namespace {

WebBackends web_backends_from_store(const WebSettings& settings, const state::EnvSource& env,
                                    const accounts::AuthStore& store) {
    WebBackends backends;
    if (const std::optional<size_t> fallback = fallback_index(settings.fetch_fallback))
        backends.fetch_fallback = first_backend_of(*fallback, store, env);

    switch (settings.search.kind) {
    case state::ListChoiceKind::Auto:
        for (size_t provider = 0; provider < WEB_SEARCH_AUTO_COUNT; ++provider)
            if (std::optional<WebBackend> backend = first_backend_of(provider, store, env))
                backends.search.push_back(std::move(*backend));
        break;
    case state::ListChoiceKind::Off:
        break;
    case state::ListChoiceKind::List:
        for (const std::string& item : settings.search.items)
            if (std::optional<WebBackend> backend = listed_backend(item, store, env))
                backends.search.push_back(std::move(*backend));
        break;
    }
    apply_catalog_limits(backends.search, env);
    return backends;
}

} // namespace

WebBackends web_backends_resolve(const WebSettings& settings, const state::EnvSource& env,
                                 std::optional<accounts::AuthStore>& store_cache) {
    if (!store_cache)
        store_cache = accounts::auth_load_from_env(env).value_or(accounts::AuthStore{});
    return web_backends_from_store(settings, env, *store_cache);
}

WebBackends web_backends_resolve(const WebSettings& settings, const RunEnvironment& env) {
    const std::shared_ptr<const accounts::AuthStore> cached = env.auth_store();
    return web_backends_from_store(settings, env.source(), cached ? *cached : accounts::AuthStore{});
}

} // namespace quarnel::session
