// cli/commands/auth_command_login.h: the login verb of the model providers: settles the account
// and its endpoint, runs the provider's sign-in and writes the credential into auth.json; and
// login --access-key of Alibaba Cloud accounts. The command's thread.
#pragma once

#include <filesystem>

#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"

namespace quarnel::cli {

// How long a login waits for auth.json.lock.
inline constexpr uint64_t LOGIN_LOCK_WAIT_SECONDS = 40;

// Gives the exit code: 0 signed in, 1 the sign-in or the write failed, 2 refused. `written_to` gets
// the account whose credential was written.
int auth_login(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
               const accounts::AuthStore& store, const std::filesystem::path& config_dir, bool stdin_is_console,
               std::optional<state::AccountAddress>& written_to);

} // namespace quarnel::cli
