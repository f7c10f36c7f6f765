// session/run/target/model_memory.cpp: remembering the models used with an account.
#include "session/run/target/model_memory.h"

#include "accounts/catalog/lookups.h"
#include "accounts/credentials/known_models.h"
#include "session/run/run_environment.h"
#include "state/fs/dirs.h"
#include "state/models/model_ref.h"
#include "platform/installed.h"

#include <algorithm>

namespace quarnel::session {
namespace {

// How long a remembering waits for another process's hold on auth.json.
constexpr uint64_t AUTH_LOCK_WAIT_SECONDS = 2;

// Every place in the code below that compares or stores a model name asks this first: true means
// the name without its effort word is what counts, false means names are compared letter for
// letter.
bool remembers_base_names(const state::AccountAddress& account) { return account.provider == "antigravity"; }

std::string_view effort_base_name(std::string_view model) { return state::model_split_effort_suffix(model).base; }

// The model as the account knows it: for antigravity without its effort word.
std::string_view model_key(const state::AccountAddress& account, std::string_view model) {
    return remembers_base_names(account) ? effort_base_name(model) : model;
}

// The key must already have gone through model_key. Only the stored side is reduced here, because
// a list may still hold names written with an effort word.
bool list_holds(const state::AccountAddress& account, std::span<const std::string> models, std::string_view key) {
    return std::ranges::any_of(models, [&](const std::string& model) {
        return remembers_base_names(account) ? effort_base_name(model) == key : model == key;
    });
}

// The first match in store order wins. The pointer leads into the store, so the caller must keep
// the shared store alive while using it.
const accounts::AuthEntry* first_matching_entry(const accounts::AuthStore& store, const state::AccountAddress& account) {
    for (const accounts::AuthEntry& entry : store.entries)
        if (state::provider_ref_matches(account, entry.key))
            return &entry;
    return nullptr;
}

// True only when the key is already at the front. A key further down the list gives false, since
// it still has to be moved up. For antigravity, a list holding base name K followed by K with an
// effort word also gives false, so that the variant gets cleaned out.
bool already_remembered(const accounts::AuthStore& store, const state::AccountAddress& account, std::string_view key) {
    const accounts::AuthEntry* first = first_matching_entry(store, account);
    if (!first || first->models.empty() || first->models.front() != key)
        return false;
    if (!remembers_base_names(account))
        return true;
    // Another effort variant of the same model still stored means the list is not settled.
    for (const accounts::AuthEntry& entry : store.entries)
        if (state::provider_ref_matches(account, entry.key))
            for (const std::string& model : entry.models)
                if (model != key && effort_base_name(model) == key)
                    return false;
    return true;
}

platform::Installed<CatalogNoteModel> g_note;

} // namespace

void remember_model_for_account(const RunEnvironment& env, const state::AccountAddress& account, std::string_view model) {
    const std::string key(model_key(account, model));
    std::shared_ptr<const accounts::AuthStore> cached = env.auth_store();
    // These checks use the cached store, so the usual case of an unchanged model costs neither the
    // lock nor a file read. An account without an entry is left alone here.
    if (!cached || account.alias == "env" || !first_matching_entry(*cached, account) ||
        already_remembered(*cached, account, key))
        return;
    std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source());
    if (!config_dir)
        return;
    Result<accounts::LockedAuthStore> locked = accounts::auth_load_locked(config_dir->string(), AUTH_LOCK_WAIT_SECONDS);
    if (!locked)
        return;
    // Changes go to the contents just read under the lock and not to the cached copy, so entries
    // another process wrote since the cache was filled are kept.
    accounts::AuthStore& store = locked->store;
    // A file that did not read whole is left for the person (login sets it aside and says so):
    // a silent best-effort note must not be what rewrites it.
    if (store.damage)
        return;
    bool changed = false;
    // Stored names that reduce to the key are dropped first, the bare key included; noting the key
    // afterwards leaves one base name in place of several variants. The forget call stands left of
    // `||` so that it still runs once `changed` is true.
    if (remembers_base_names(account))
        for (const std::string& stored : accounts::auth_models_of(store, account))
            if (effort_base_name(stored) == key)
                changed = accounts::auth_forget_model(store, account, stored) || changed;
    changed = accounts::auth_note_model(store, account, key) || changed;
    if (changed)
        (void)accounts::auth_save(store); // best effort: the next use tries again
    // The cache receives the re-read store even when nothing was changed here, which brings in
    // other processes' edits. After this move `store` must not be read again.
    accounts::AuthStore now = std::move(store);
    locked->lock.release(); // released before the cache is replaced
    env.auth_cache_set(std::move(now));
}

void catalog_note_model_install(CatalogNoteModel note) {
    g_note.set(std::move(note));
}

Result<void> catalog_note_model(const std::filesystem::path& config_dir, std::string_view account, std::string_view model) {
    const CatalogNoteModel note = g_note.get();
    if (!note)
        return std::unexpected(Error::not_available("noting a model in models.toml"));
    return note(config_dir, account, model);
}

// The checks run from cheap to costly: the row's default, the cached auth.json, the known models,
// then models.toml from disk. The first one that already has the model ends the work.
void note_model_in_catalog(const RunEnvironment& env, const state::AccountAddress& account,
                           const accounts::ProviderSpec& row, std::string_view model) {
    const std::string label = state::account_address_text(account);
    const std::string key(model_key(account, model));
    if (account.alias == "env" || key == row.default_model)
        return;
    // Here any position in the list is enough, unlike in remember_model_for_account, where the
    // model has to be first.
    if (std::shared_ptr<const accounts::AuthStore> store = env.auth_store())
        if (const accounts::AuthEntry* entry = first_matching_entry(*store, account);
            entry && list_holds(account, entry->models, key))
            return;
    if (remembers_base_names(account)) {
        // A pending list cannot yet show whether the model is known, so nothing is written; a
        // later call can decide.
        const accounts::KnownModels known = accounts::account_known_models(env.source(), label);
        if (known.pending ||
            std::ranges::any_of(known.models, [&](const accounts::KnownModel& entry) { return entry.name == key; }))
            return;
    }
    std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source());
    if (!config_dir)
        return;
    const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(config_dir);
    if (list_holds(account, accounts::catalog_account_models(catalog, label), key))
        return;
    (void)catalog_note_model(*config_dir, label, key); // best effort
}

std::shared_ptr<const accounts::AuthStore> auth_cache_set(const RunEnvironment& env, accounts::AuthStore store) {
    return env.auth_cache_set(std::move(store));
}

} // namespace quarnel::session
