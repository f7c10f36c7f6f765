// accounts/credentials/auth_entries.cpp: the operations on the accounts of an AuthStore in memory;
// the caller holds the lock and saves.
#include "accounts/credentials/auth_store.h"

#include <algorithm>

#include "state/models/model_name.h"
#include "state/models/model_ref.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

constexpr size_t MODELS_KEPT = 8;

template <class Store>
auto* first_match(Store& store, const state::AccountAddress& ref)
{
    for (auto& entry : store.entries)
        if (state::provider_ref_matches(ref, entry.key))
            return &entry;
    return static_cast<decltype(&store.entries.front())>(nullptr);
}

AuthEntry* first_api_key_match(AuthStore& store, const state::AccountAddress& ref)
{
    for (AuthEntry& entry : store.entries)
        if (state::provider_ref_matches(ref, entry.key) && entry.api_key())
            return &entry;
    return nullptr;
}

bool is_interactions(const state::AccountAddress& ref)
{
    return ref.provider == "gemini-interactions";
}

} // namespace

AuthStore::AuthStore() = default;
AuthStore::AuthStore(const AuthStore&) = default;
AuthStore::AuthStore(AuthStore&&) noexcept = default;
AuthStore& AuthStore::operator=(const AuthStore&) = default;
AuthStore& AuthStore::operator=(AuthStore&&) noexcept = default;
AuthStore::~AuthStore() = default;

bool credential_equal(const Credential& a, const Credential& b)
{
    return a == b;
}

AuthEntry* auth_entry_of(AuthStore& store, const state::AccountAddress& ref)
{
    return first_match(store, ref);
}

const AuthEntry* auth_entry_of(const AuthStore& store, const state::AccountAddress& ref)
{
    return first_match(store, ref);
}

Result<void> auth_set_credential(AuthStore& store, const state::AccountAddress& ref, Credential credential)
{
    if (ref.alias == "env")
        return std::unexpected(Error::invalid(state::translate_filled(
            "\"{}\" is a key out of an environment variable, it is not put into the store", {state::account_address_text(ref)})));
    auth_put_credential(store, state::account_address_text(ref), std::move(credential));
    return {};
}

void auth_put_credential(AuthStore& store, std::string_view key, Credential credential)
{
    for (AuthEntry& entry : store.entries) {
        if (entry.key != key)
            continue;
        if (!credential_equal(entry.credential, credential))
            entry.interactions_store = false;
        entry.credential = std::move(credential);
        return;
    }
    std::erase_if(store.kept_entries, [&](const auto& kept) { return kept.first == key; });
    AuthEntry entry;
    entry.key = std::string(key);
    entry.credential = std::move(credential);
    store.entries.push_back(std::move(entry));
}

Result<void> auth_set_use(AuthStore& store, const state::AccountAddress& ref)
{
    if (!auth_entry_of(store, ref))
        return std::unexpected(
            Error::invalid(state::translate_filled("there is no account \"{}\" in the store", {state::provider_ref_display(ref)})));
    store.use = state::provider_ref_display(ref);
    return {};
}

std::optional<state::AccountAddress> auth_use_address(const AuthStore& store)
{
    if (!store.use)
        return std::nullopt;
    for (const AuthEntry& entry : store.entries) {
        if (entry.key != *store.use)
            continue;
        Result<state::AccountAddress> address = state::account_address_parse(*store.use);
        if (address)
            return std::move(*address);
        return std::nullopt;
    }
    return std::nullopt;
}

Result<std::vector<state::AccountAddress>> auth_find_entries(const AuthStore& store, std::string_view provider)
{
    const state::AccountAddress bare = QUARNEL_TRY(state::provider_ref_parse(provider));
    std::vector<state::AccountAddress> found;
    for (const AuthEntry& entry : store.entries)
        if (entry.key == bare.provider) {
            found.push_back(bare);
            break;
        }
    for (const AuthEntry& entry : store.entries) {
        const std::string_view key = entry.key;
        if (key.size() > provider.size() + 1 && key.starts_with(provider) && key[provider.size()] == '/')
            found.push_back(state::AccountAddress{std::string(provider), std::string(key.substr(provider.size() + 1))});
    }
    return found;
}

std::vector<const AuthEntry*> auth_entries_named(const AuthStore& store, std::string_view name)
{
    std::vector<const AuthEntry*> found;
    const bool whole_provider = name.find('/') == std::string_view::npos;
    for (const AuthEntry& entry : store.entries)
        if (whole_provider ? entry.provider() == name : entry.key == name)
            found.push_back(&entry);
    return found;
}

AuthRemoval auth_remove_account(AuthStore& store, const state::AccountAddress& ref)
{
    auto it = std::find_if(store.entries.begin(), store.entries.end(),
                           [&](const AuthEntry& entry) { return state::provider_ref_matches(ref, entry.key); });
    if (it == store.entries.end())
        return {};
    store.entries.erase(it);
    if (store.use && state::provider_ref_matches(ref, *store.use))
        store.use.reset();
    if (ref.alias)
        return {AuthRemoval::Outcome::Removed, std::nullopt};

    // The provider keeps a bare account when it has another one.
    const std::string prefix = ref.provider + "/";
    for (AuthEntry& entry : store.entries) {
        if (!entry.key.starts_with(prefix))
            continue;
        state::AccountAddress former{ref.provider, entry.key.substr(prefix.size())};
        if (store.use && *store.use == entry.key)
            store.use = ref.provider;
        entry.key = ref.provider;
        return {AuthRemoval::Outcome::RemovedAndPromoted, std::move(former)};
    }
    return {AuthRemoval::Outcome::Removed, std::nullopt};
}

void auth_remove_key(AuthStore& store, std::string_view key)
{
    std::erase_if(store.entries, [&](const AuthEntry& entry) { return entry.key == key; });
    if (store.use && *store.use == key)
        store.use.reset();
}

bool auth_note_model(AuthStore& store, const state::AccountAddress& ref, std::string_view model)
{
    if (model.empty() || !state::model_name_validate(model))
        return false;
    AuthEntry* entry = auth_entry_of(store, ref);
    if (!entry || (!entry->models.empty() && entry->models.front() == model))
        return false;
    std::erase(entry->models, model);
    entry->models.insert(entry->models.begin(), std::string(model));
    if (entry->models.size() > MODELS_KEPT)
        entry->models.resize(MODELS_KEPT);
    return true;
}

bool auth_forget_model(AuthStore& store, const state::AccountAddress& ref, std::string_view model)
{
    AuthEntry* entry = auth_entry_of(store, ref);
    return entry && std::erase(entry->models, model) > 0;
}

std::vector<std::string> auth_models_of(const AuthStore& store, const state::AccountAddress& ref)
{
    const AuthEntry* entry = auth_entry_of(store, ref);
    return entry ? entry->models : std::vector<std::string>{};
}

std::optional<AccessKeyPair> auth_find_access_key(const AuthStore& store, const state::AccountAddress& ref)
{
    const AuthEntry* entry = auth_entry_of(store, ref);
    return entry ? entry->access_key : std::nullopt;
}

bool auth_set_access_key(AuthStore& store, const state::AccountAddress& ref, std::optional<AccessKeyPair> pair)
{
    AuthEntry* entry = auth_entry_of(store, ref);
    if (!entry)
        return false;
    if (pair && (pair->id.empty() || pair->secret.empty()))
        pair.reset();
    entry->access_key = std::move(pair);
    return true;
}

std::string auth_base_of(const AuthStore& store, const state::AccountAddress& ref)
{
    const AuthEntry* entry = auth_entry_of(store, ref);
    return entry ? entry->base : std::string();
}

void auth_set_base(AuthStore& store, const state::AccountAddress& ref, std::string_view base)
{
    if (AuthEntry* entry = auth_entry_of(store, ref))
        entry->base = std::string(text::trim_unicode_white_space(base));
}

std::string auth_api_type_of(const AuthStore& store, const state::AccountAddress& ref)
{
    const AuthEntry* entry = auth_entry_of(store, ref);
    if (entry && entry->api_key() && (entry->api == "anthropic" || entry->api == "openai"))
        return entry->api;
    return {};
}

void auth_set_api_type(AuthStore& store, const state::AccountAddress& ref, std::string_view api)
{
    const std::string_view value = text::trim_unicode_white_space(api);
    if (!value.empty() && value != "anthropic" && value != "openai")
        return;
    if (AuthEntry* entry = first_api_key_match(store, ref))
        entry->api = std::string(value);
}

std::string auth_thinking_off_of(const AuthStore& store, const state::AccountAddress& ref)
{
    const AuthEntry* entry = auth_entry_of(store, ref);
    return entry && entry->api_key() ? entry->thinking_off : std::string();
}

void auth_set_thinking_off(AuthStore& store, const state::AccountAddress& ref, std::string_view text)
{
    if (AuthEntry* entry = first_api_key_match(store, ref))
        entry->thinking_off = std::string(text::trim_unicode_white_space(text));
}

bool auth_history_mode(const AuthStore& store, const state::AccountAddress& ref)
{
    if (!is_interactions(ref))
        return false;
    const AuthEntry* entry = auth_entry_of(store, ref);
    return entry && entry->interactions_store && entry->api_key()
        && !text::trim_unicode_white_space(entry->api_key()->key).empty();
}

bool auth_set_interactions_store(AuthStore& store, const state::AccountAddress& ref, bool on)
{
    if (!is_interactions(ref))
        return false;
    for (AuthEntry& entry : store.entries)
        if (state::provider_ref_matches(ref, entry.key) && entry.api_key()
            && !text::trim_unicode_white_space(entry.api_key()->key).empty()) {
            entry.interactions_store = on;
            return true;
        }
    return false;
}

void auth_set_relay_secret(AuthStore& store, std::string_view secret)
{
    auth_put_credential(store, "peer-relay", ApiKeyCredential{std::string(text::trim_unicode_white_space(secret))});
}

} // namespace quarnel::accounts
