// session/run/account/usable_accounts.h: which accounts can be used right now without asking the
// person (from auth.json, the environment and the outside agents' homes, in the provider table's
// order), and the accounts-and-pools text of the terminal UI. Blocking file reads; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usage/pools.h"
#include "platform/error.h"
#include "state/env_source.h"

namespace quarnel::session {

enum class AccountListScope : uint8_t {
    Usable, // sign-ins and the delegate back ends' keys: what a default may fall back on
    All,    // every saved account and every key variable of the environment
};

// PROVIDER or PROVIDER/ALIAS texts in PROVIDER_TABLE order; nothing is removed as a duplicate.
// auth.json is read once per call (unreadable counts as empty). A reader of an outside home
// that is not built yet contributes nothing.
std::vector<std::string> usable_account_addresses(const state::EnvSource& env, AccountListScope scope);

// True when the lengths differ or a byte differs after ASCII letters are folded to lower case.
bool differs_ignoring_ascii_case(std::string_view a, std::string_view b);

// What stands between the account lines and pools.toml in accounts_and_pools_text.
inline constexpr std::string_view POOLS_TEXT_SEPARATOR = "\n--pools--\n";

// The usable accounts one per line, then, behind the separator, pools.toml: its own text when
// its reader found problems, else its rendering when it holds a composite account.
Result<std::string> accounts_and_pools_text(const state::EnvSource& env);

} // namespace quarnel::session
