// accounts/agy/registry.h: the agy-cli slot store under the data directory: the accounts
// registry accounts.json that binds each slot name to its e-mail and home, the slots it gives
// and the environment that keeps agy inside a slot's home; any thread (reads take no lock).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "state/env_source.h"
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

// The slot an address names; none without alias, registry, entry or when its home crosses a link.
std::optional<AgySlot> agy_accounts_find(const state::EnvSource& env, const state::AccountAddress& address);
AgySlotEnv agy_slot_environment(const std::filesystem::path& home);
std::string agy_no_slot_message(const state::AccountAddress& address);

} // namespace quarnel::accounts
