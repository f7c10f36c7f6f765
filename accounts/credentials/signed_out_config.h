// accounts/credentials/signed_out_config.h: what the configuration files do once an outside
// program's slot (claude-code, agy-cli) is signed out: the account leaves the pools' account lists
// and its model list leaves models.toml; the command's thread.
#pragma once

#include "accounts/credentials/account_outcome.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

// How long a sign-out waits for models.toml's lock.
inline constexpr uint64_t SIGNED_OUT_LOCK_WAIT_SECONDS = 40;

// Runs the clean-up for the one account in the configuration directory of `env`; nothing without
// one. A file that cannot be written is one line, "{} was not written: {}".
void config_dir_load_accounts(const state::EnvSource& env, const state::AccountAddress& account, AccountOutput& out);

} // namespace quarnel::accounts
