// accounts/credentials/auth_store.h: the program's credentials file auth.json held in memory, its
// locked read-modify-write cycle and the operations on its entries. A store belongs to one
// thread; between processes, every writer holds auth.json.lock from its read to its save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "state/models/account_address.h"
#include "state/env_source.h"
#include "state/fs/file_lock.h"
#include "platform/error.h"

namespace quarnel::accounts {

struct ApiKeyCredential {
    std::string key;
    bool operator==(const ApiKeyCredential&) const = default;
};

// What each sign-in flow keeps in account, base and id is the flow's own business.
struct OAuthCredential {
    std::string access;
    std::string refresh;
    uint64_t expires = 0; // milliseconds since 1970; 0 unknown
    std::string account;
    std::string base;
    std::string id;
    bool operator==(const OAuthCredential&) const = default;
};

using Credential = std::variant<ApiKeyCredential, OAuthCredential>;

// The same kind and the same secrets (for a sign-in: expiry, tokens, account, base, id).
bool credential_equal(const Credential& a, const Credential& b);

// The latest expiry auth.json reads back: its reader takes a signed 64-bit number.
inline constexpr uint64_t OAUTH_EXPIRES_MAX = uint64_t(INT64_MAX);
// The expiry `seconds` after `now_ms`, and the expiry at a moment in seconds since 1970 (a JWT's
// exp), both held at OAUTH_EXPIRES_MAX: a sign-in server's lifetime, however large, must neither
// wrap to a moment in the past nor give a file the reader refuses.
constexpr uint64_t oauth_expires_after(uint64_t now_ms, uint64_t seconds)
{
    const uint64_t now = now_ms < OAUTH_EXPIRES_MAX ? now_ms : OAUTH_EXPIRES_MAX;
    return seconds > (OAUTH_EXPIRES_MAX - now) / 1000 ? OAUTH_EXPIRES_MAX : now + seconds * 1000;
}
constexpr uint64_t oauth_expires_at(uint64_t unix_seconds)
{
    return unix_seconds > OAUTH_EXPIRES_MAX / 1000 ? OAUTH_EXPIRES_MAX : unix_seconds * 1000;
}
static_assert(oauth_expires_after(1000, 1) == 2000 && oauth_expires_after(1, UINT64_MAX) == OAUTH_EXPIRES_MAX);

struct AccessKeyPair {
    std::string id;
    std::string secret;
    bool operator==(const AccessKeyPair&) const = default;
};

// One account of auth.json.
struct AuthEntry {
    std::string key; // PROVIDER or PROVIDER/ALIAS
    Credential credential;
    std::vector<std::string> models; // most recent first, at most 8, distinct, none empty
    std::string base;                // API-key entries (custom endpoints); a sign-in keeps it in the credential
    std::string api;                 // "", "anthropic" or "openai"
    std::string thinking_off;        // stored as given; run set-up checks its forms
    std::optional<AccessKeyPair> access_key;
    bool interactions_store = false; // gemini-interactions only: history mode
    // Members of the entry this program does not know, raw, comma-separated: written back as
    // they stood.
    std::string raw_members;

    // The provider part of the key.
    std::string_view provider() const { return std::string_view(key).substr(0, key.find('/')); }
    const ApiKeyCredential* api_key() const { return std::get_if<ApiKeyCredential>(&credential); }
    const OAuthCredential* oauth() const { return std::get_if<OAuthCredential>(&credential); }
    bool operator==(const AuthEntry&) const = default;
};

// Its copy, move and destruction are compiled once, in auth_entries.cpp, not in each of the
// many files that load a store.
struct AuthStore {
    AuthStore();
    AuthStore(const AuthStore&);
    AuthStore(AuthStore&&) noexcept;
    AuthStore& operator=(const AuthStore&);
    AuthStore& operator=(AuthStore&&) noexcept;
    ~AuthStore();

    std::string path; // the full path of auth.json
    std::vector<AuthEntry> entries;
    // Accounts read but not understood: the key and the raw value, written back verbatim.
    std::vector<std::pair<std::string, std::string>> kept_entries;
    // Unknown top-level members, raw ("key":value pairs joined by commas), written back verbatim.
    std::string extra_members;
    std::optional<std::string> use; // the default account
    // The file did not read whole: "{path}: {account}: {error}" naming the first account that
    // did not read (or "{path}: {error}"). The store holds what read; a save first moves the
    // damaged file aside, so nothing of it is lost.
    std::optional<std::string> damage;
    // Where a save moved the damaged file (0600); set by that save.
    std::optional<std::string> set_aside;
};

// --- The file ----------------------------------------------------------------------------

// Reads auth.json of a directory. A missing file gives an empty store with that path; other
// read errors come back unchanged; a damaged file gives the accounts that read, with `damage`
// naming the one that did not (auth_parse_readable).
Result<AuthStore> auth_load(const std::string& directory);
// Parses what can be read (the path names the damage and is kept in the store): accounts that
// read are kept (one whose value is whole but not
// understood is kept raw); an account cut short ends the reading. The first damage is named in
// `damage`; never fails.
AuthStore auth_parse_readable(std::string_view text, std::string path);

struct LockedAuthStore {
    state::FileLock lock;
    AuthStore store;
};

// Creates the directory (0700) when missing, takes auth.json.lock (created 0600, never
// truncated) waiting up to `wait_seconds`, then reads the file. Callers modify, save and drop.
Result<LockedAuthStore> auth_load_locked(const std::string& directory, uint64_t wait_seconds);

// The text auth_save writes: one line of compact JSON.
std::string auth_text(const AuthStore& store);
// Replaces auth.json atomically (a new file is 0600; an existing one keeps its mode). A store
// read from a damaged file first keeps that file aside (auth.json.broken, or .broken-N when
// taken; 0600) and records where in `set_aside`; only the first save of the store does.
Result<void> auth_save(AuthStore& store);
// After a save that set the damaged file aside: the line that says so, naming the damage and
// the copy; none otherwise. Said once, by the command that saved.
std::optional<std::string> auth_set_aside_note(const AuthStore& store);

// auth.json of the configuration directory for readers that never write; absent without a
// directory or a readable file.
std::optional<AuthStore> auth_load_from_env(const state::EnvSource& env);

// --- Entries: a reference names the FIRST entry whose key it matches ---------------------

// Refused for the reserved account "env"; else auth_put_credential under the ref's key.
Result<void> auth_set_credential(AuthStore& store, const state::AccountAddress& ref, Credential credential);
// Replaces the credential of the entry with exactly this key (history mode is cleared when the
// credential changes), or drops kept entries of that key and appends a fresh entry.
void auth_put_credential(AuthStore& store, std::string_view key, Credential credential);

AuthEntry* auth_entry_of(AuthStore& store, const state::AccountAddress& ref);
const AuthEntry* auth_entry_of(const AuthStore& store, const state::AccountAddress& ref);

Result<void> auth_set_use(AuthStore& store, const state::AccountAddress& ref);
// `use` as an address, only when an entry has exactly that key and it parses.
std::optional<state::AccountAddress> auth_use_address(const AuthStore& store);

// The bare account of a provider first (when stored), then its aliased accounts in order.
Result<std::vector<state::AccountAddress>> auth_find_entries(const AuthStore& store, std::string_view provider);
// The entries a provider name (all its accounts) or PROVIDER/ALIAS (that one) names, in file
// order: what the account views list.
std::vector<const AuthEntry*> auth_entries_named(const AuthStore& store, std::string_view name);

struct AuthRemoval {
    enum class Outcome : uint8_t { NotFound, Removed, RemovedAndPromoted };
    Outcome outcome = Outcome::NotFound;
    std::optional<state::AccountAddress> promoted_from; // the former address of the promoted entry
};
// Removing a provider's bare account promotes its first aliased account to the bare name.
AuthRemoval auth_remove_account(AuthStore& store, const state::AccountAddress& ref);
void auth_remove_key(AuthStore& store, std::string_view key);

bool auth_note_model(AuthStore& store, const state::AccountAddress& ref, std::string_view model);
bool auth_forget_model(AuthStore& store, const state::AccountAddress& ref, std::string_view model);
std::vector<std::string> auth_models_of(const AuthStore& store, const state::AccountAddress& ref);

std::optional<AccessKeyPair> auth_find_access_key(const AuthStore& store, const state::AccountAddress& ref);
bool auth_set_access_key(AuthStore& store, const state::AccountAddress& ref, std::optional<AccessKeyPair> pair);

std::string auth_base_of(const AuthStore& store, const state::AccountAddress& ref);
void auth_set_base(AuthStore& store, const state::AccountAddress& ref, std::string_view base);
std::string auth_api_type_of(const AuthStore& store, const state::AccountAddress& ref);
void auth_set_api_type(AuthStore& store, const state::AccountAddress& ref, std::string_view api);
std::string auth_thinking_off_of(const AuthStore& store, const state::AccountAddress& ref);
void auth_set_thinking_off(AuthStore& store, const state::AccountAddress& ref, std::string_view text);

// Gemini Interactions history mode.
bool auth_history_mode(const AuthStore& store, const state::AccountAddress& ref);
bool auth_set_interactions_store(AuthStore& store, const state::AccountAddress& ref, bool on);

// The peer relay's secret, kept as the API key of the entry "peer-relay".
void auth_set_relay_secret(AuthStore& store, std::string_view secret);

} // namespace quarnel::accounts
