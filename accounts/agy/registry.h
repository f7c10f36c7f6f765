// accounts/agy/registry.h: the agy-cli slot store under the data directory: the accounts
// registry accounts.json that binds each slot name to its e-mail and home, the slots it gives
// and the environment that keeps agy inside a slot's home; any thread (reads take no lock).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>

#include "platform/error.h"
#include "state/env_source.h"
#include "state/fs/file_lock.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

struct AgyAccountEntry {
    std::string alias;
    std::string email;
    std::string profile; // ".profiles/NAME", relative to the store root
    bool operator==(const AgyAccountEntry&) const = default;
};

struct AgyRegistry {
    std::vector<AgyAccountEntry> accounts; // by alias
    std::set<std::string> tombstones;
};

struct AgySlot {
    std::string alias;
    std::string email;
    std::filesystem::path home;
};

// What keeps agy inside a slot: the variables set, in order, then the names removed.
struct AgySlotEnv {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> removed;
};

// agy-slots under the data directory; none without one (or when it is not absolute).
std::optional<std::filesystem::path> agy_slots_root(const state::EnvSource& env);
bool agy_slot_name_valid(std::string_view alias);
// One `@` with something on both sides, no white space, control characters, `"`, `<`, `>`, `\`.
bool account_email_valid(std::string_view email);
// Whether `path` leaves `root`, or the root or an existing component below it is a link.
bool path_crosses_symlink(const std::filesystem::path& root, const std::filesystem::path& path);

// The file's strict form; anything else is "invalid agy-cli accounts registry".
Result<AgyRegistry> agy_registry_parse(std::string_view text);
// The registry as stored now (a missing file is the empty registry), read without the lock.
Result<AgyRegistry> agy_accounts_registry_load(const state::EnvSource& env);

// The file's one written form: no white space, members in order.
std::string agy_registry_render(const AgyRegistry& registry);
// Creates the directory and its missing parents; a directory that is a link is refused.
Result<void> agy_store_dir_ensure(const std::filesystem::path& dir);
// The exclusive lock on accounts.lock in the root, polled every 5 ms for 10 seconds.
Result<state::FileLock> agy_registry_lock(const std::filesystem::path& root);

// The two in-memory updates of a locked transaction; a failure is the text to print.
// `snapshot` is the account list read before the sign-in began.
std::optional<std::string> agy_registry_bind(AgyRegistry& registry, const std::vector<AgyAccountEntry>& snapshot,
                                             const std::string& alias, const std::string& email,
                                             const std::string& profile);
std::optional<std::string> agy_registry_unbind(AgyRegistry& registry, const AgySlot& slot,
                                               const std::filesystem::path& root);

// A sign-in's step, run under the lock with the registry just loaded; it ends by binding.
using AgyLoginStep = std::function<std::expected<state::AccountAddress, std::string>(AgyRegistry&)>;
// The locked read-update-write transactions; failures come back as their display text.
std::expected<state::AccountAddress, std::string> agy_registry_commit_login(const state::EnvSource& env,
                                                                            const AgyLoginStep& step);
std::expected<void, std::string> agy_registry_commit_logout(const state::EnvSource& env, const AgySlot& slot,
                                                            const std::filesystem::path& root);

// Every entry whose home keeps clear of links, in registry order; none without a root.
std::vector<AgySlot> agy_slots_from_accounts(const std::vector<AgyAccountEntry>& accounts, const state::EnvSource& env);
// The slot an address names; none without alias, registry, entry or when its home crosses a link.
std::optional<AgySlot> agy_accounts_find(const state::EnvSource& env, const state::AccountAddress& address);
AgySlotEnv agy_slot_environment(const std::filesystem::path& home);
std::string agy_no_slot_message(const state::AccountAddress& address);

} // namespace quarnel::accounts
