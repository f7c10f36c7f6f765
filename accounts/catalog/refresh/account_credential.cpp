// accounts/catalog/refresh/account_credential.cpp: an account's credential for its catalog.
#include "accounts/catalog/refresh/account_credential.h"

#include <array>
#include <utility>

#include "accounts/catalog/fetch/cloudflare_account.h"
#include "json/reader.h"
#include "state/lang/lang.h"
#include "text/packed_rows.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr uint64_t AUTH_REMEMBER_WAIT_SECONDS = 10;

struct CatalogClassRow {
    std::string_view provider;
    uint8_t catalog_class;
};

constexpr auto each_catalog_class_text = [](CatalogClassRow& row, auto&& text) {
    text(row.provider);
};
constexpr auto CATALOG_CLASSES_PACKED = text::pack_rows([] { return std::array<CatalogClassRow, 12>{{
    {"claude-code", 8}, {"agy-cli", 8}, {"openai", 3}, {"codex", 3}, {"openrouter", 1}, {"xai", 2},
    {"qwen", 2}, {"kimi", 2}, {"muse", 2}, {"devin", 4}, {"windsurf", 5}, {"cursor", 6},
}}; }, each_catalog_class_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<CATALOG_CLASSES_PACKED, decltype(each_catalog_class_text)>>
    CATALOG_CLASSES{};

// JSON's white space: no form feed.
std::string_view credential_trimmed(std::string_view text) { return text::trim_bytes_if(text, json::json_is_whitespace); }

std::optional<CatalogCredential> from_variables(const ProviderSpec& row, const state::EnvSource& env)
{
    for (std::string_view name : row.key_vars) {
        if (name.empty())
            continue;
        std::optional<std::string> value = env.var(name);
        if (value && !credential_trimmed(*value).empty()) {
            CatalogCredential credential;
            credential.key = std::move(*value);
            return credential;
        }
    }
    return std::nullopt;
}

std::optional<CatalogCredential> from_store(const ProviderSpec& row, const state::AccountAddress& address,
                                            const AuthStore* store)
{
    if (store == nullptr)
        return std::nullopt;
    const AuthEntry* entry = auth_entry_of(*store, address);
    if (entry == nullptr)
        return std::nullopt;
    CatalogCredential credential;
    if (const ApiKeyCredential* key = entry->api_key()) {
        if (key->key.empty() && row.name != "custom")
            return std::nullopt;
        credential.key = key->key;
        credential.base_url = entry->base;
        if (entry->api == "openai" || entry->api == "anthropic")
            credential.api_type = entry->api;
        return credential;
    }
    const OAuthCredential* tokens = entry->oauth();
    if (tokens == nullptr || tokens->access.empty())
        return std::nullopt;
    credential.key = tokens->access;
    credential.base_url = tokens->base;
    credential.organization_id = tokens->id;
    credential.sign_in = true;
    return credential;
}

} // namespace

uint8_t catalog_class_of(std::string_view provider)
{
    if (provider == "antigravity")
        return 7;
    for (const CatalogClassRow& row : CATALOG_CLASSES)
        if (row.provider == provider)
            return row.catalog_class;
    return 0;
}

std::optional<CatalogCredential> catalog_credential_load(const ProviderSpec& row, const state::AccountAddress& address,
                                                         const AuthStore* store, const state::EnvSource& env)
{
    if (!address.alias) {
        if (std::optional<CatalogCredential> stored = from_store(row, address, store))
            return stored;
        return from_variables(row, env);
    }
    if (*address.alias == "env")
        return from_variables(row, env);
    return from_store(row, address, store);
}

namespace {

std::string credential_missing_text(const ProviderSpec& row, const state::AccountAddress& address,
                                        const AuthStore* store)
{
    const std::string account = state::account_address_text(address);
    const std::string provider(row.name);
    if (catalog_class_of(row.name) == 8)
        return state::translate_filled("{} holds no key of ours: {}", {row.display_name, row.note});
    const std::string variable(row.key_vars[0]);
    if (!address.alias) {
        if (variable.empty())
            return "there is no key: sign in with `quarnel login " + provider + "`";
        std::string providers;
        for (const ProviderSpec& other : PROVIDER_TABLE) {
            if (!providers.empty())
                providers += ", ";
            providers += other.name;
        }
        return "there is no key: sign in with `quarnel login " + provider + "` or set " + variable +
               " (another provider goes in the --provider flag: " + providers + ")";
    }
    if (*address.alias == "env")
        return "there is no key: \"" + account + "\" takes it only from the environment — set " + variable;
    std::string message = "there is no account \"" + account + "\" in auth.json: sign in with `quarnel login " +
                          account + "`";
    if (store != nullptr) {
        if (Result<std::vector<state::AccountAddress>> held = auth_find_entries(*store, row.name); held && !held->empty()) {
            message += "; " + provider + " has: ";
            for (size_t i = 0; i < held->size(); ++i)
                message += (i ? ", " : "") + state::account_address_text((*held)[i]);
        }
    }
    return message;
}

} // namespace

std::string account_credential_or_error(const ProviderSpec& row, const state::AccountAddress& address,
                                        const AuthStore* store)
{
    std::string text = credential_missing_text(row, address, store);
    // The key may be in the part of auth.json that did not read: say which account that is.
    if (store != nullptr && store->damage)
        text += "; auth.json did not read whole: " + *store->damage;
    return text;
}

std::string catalog_scope_model(std::string_view default_model, const state::AccountAddress& address,
                                const AuthStore* store)
{
    if (store != nullptr) {
        std::vector<std::string> models = auth_models_of(*store, address);
        if (!models.empty())
            return models.front();
    }
    if (!default_model.empty())
        return std::string(default_model);
    return "catalog";
}

Result<void> cloudflare_account_remember(const ProviderSpec& row, const state::AccountAddress& address,
                                         const CatalogCredential& credential, const std::filesystem::path& config_dir)
{
    if (row.endpoint.find("{account_id}") == std::string_view::npos || (address.alias && *address.alias == "env") ||
        !cloudflare_accounts_lookup(credential.base_url))
        return {};
    LockedAuthStore locked = QUARNEL_TRY(auth_load_locked(config_dir.string(), AUTH_REMEMBER_WAIT_SECONDS));
    const AuthEntry* entry = auth_entry_of(locked.store, address);
    if (entry == nullptr || entry->base == credential.base_url)
        return {};
    auth_set_base(locked.store, address, credential.base_url);
    return auth_save(locked.store);
}

} // namespace quarnel::accounts
