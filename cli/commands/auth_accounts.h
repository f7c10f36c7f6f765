// cli/commands/auth_accounts.h: `quarnel auth` (every account a run can start from) and
// `quarnel auth use` (the stored default start); the command's thread.
#pragma once

#include <filesystem>

#include "accounts/credentials/auth_store.h"
#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"

namespace quarnel::cli {

// How long `auth use` waits for auth.json.lock.
inline constexpr uint64_t AUTH_USE_LOCK_WAIT_SECONDS = 40;

// Prints the accounts table; gives 0.
int auth_list_command(const state::EnvSource& env, session::OutputSink& out, const accounts::AuthStore& store);

// Gives 0 done, 1 the file could not be written, 2 refused.
int auth_use_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                     session::OutputSink& out, const std::filesystem::path& config_dir);

} // namespace quarnel::cli
