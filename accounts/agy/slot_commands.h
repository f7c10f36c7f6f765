// accounts/agy/slot_commands.h: signing agy-cli slots in and out and listing them, for the
// account commands; the calling thread (sign-in runs agy interactively on the terminal).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/agy/registry.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

enum class AgyVerb : uint8_t { SignIn = 0, SignOut = 1, Status = 2 };

// 0 done, 1 failed, 2 refused (nothing done, nothing failed); the address after a sign-in.
struct AgyCommandOutcome {
    int code = 1;
    std::optional<state::AccountAddress> address;
};

// The command's output: one message a line, flushed before agy takes the terminal.
struct AgyCommandOutput {
    std::function<void(std::string_view)> line;
    std::function<void()> flush;
};

// The variables an agy child copies from the parent, in order.
const std::vector<std::string_view>& agy_env_allow();
// agy's whole environment: the allowed parent variables, then the overlay.
std::vector<std::string> agy_child_environment(const state::EnvSource& env, const AgySlotEnv& overlay);
// The environment of a metadata run of agy (usage, models, --version): the allowed parent
// variables, the parent's home and search-path variables where it has them, then the overlay.
std::vector<std::string> agy_bridge_environment(const state::EnvSource& env, const AgySlotEnv& overlay);

// Resolving the alias of a signed-in email (ASCII case ignored); a message when it is ambiguous.
std::expected<std::string, std::string> agy_alias_resolve(const std::vector<AgyAccountEntry>& accounts,
                                                          const std::optional<std::string>& requested,
                                                          std::string_view email);
std::string agy_alias_from_email(const std::vector<AgyAccountEntry>& accounts, std::string_view email);

AgyCommandOutcome agy_login_slot(const state::EnvSource& env, const std::optional<std::string>& alias,
                                 const AgyCommandOutput& out);
int agy_slots_status(const state::EnvSource& env, const AgyCommandOutput& out);
int agy_logout_slot(const state::EnvSource& env, const state::AccountAddress& address, const AgyCommandOutput& out);

// The one entry of `login`, `logout` and the status listing for agy-cli account texts.
AgyCommandOutcome agy_login_logout(const std::optional<std::string>& account, AgyVerb verb, const state::EnvSource& env,
                                   const AgyCommandOutput& out);

} // namespace quarnel::accounts
