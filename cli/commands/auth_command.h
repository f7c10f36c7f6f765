// cli/commands/auth_command.h: the account verbs that the web-service and Linear login
// declines: each verb of the model providers' accounts goes to its own command. The command's
// thread.
#pragma once

#include <filesystem>

#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"

namespace quarnel::cli {

// How long the command line waits for auth.json.lock before a logout gives up.
inline constexpr uint64_t LOGOUT_LOCK_WAIT_SECONDS = 40;

// Gives the exit code: 0 done, 1 a failure while doing it, 2 refused.
int auth_command(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                 const accounts::AuthStore& store, const std::filesystem::path& config_dir, bool stdin_is_console);

} // namespace quarnel::cli
