// cli/commands/auth_command.h: the account verbs that the web-service and Linear login
// declines: the model providers' login and logout of stored accounts; the other auth verbs
// answer that they are not available yet. The command's thread.
#pragma once

#include <filesystem>

#include "cli/invocation.h"
#include "cli/oneshot_printer.h"
#include "core/credentials/auth_store.h"
#include "core/env_source.h"

namespace quarnel::cli {

// How long the command line waits for auth.json.lock before a logout gives up.
inline constexpr uint64_t LOGOUT_LOCK_WAIT_SECONDS = 40;

// Gives the exit code: 0 done, 1 a failure while doing it, 2 refused.
int auth_command(const AccountCommandArgs& command, const core::EnvSource& env, OutputSink& out,
                 const core::AuthStore& store, const std::filesystem::path& config_dir, bool stdin_is_console);

} // namespace quarnel::cli
