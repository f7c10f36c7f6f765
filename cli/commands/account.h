// cli/commands/account.h: the account commands `login`, `logout` and `auth`: where the
// credentials live, the provider picker, and the hand-over to the login of web services and
// Linear or to the general account verbs; the command's thread.
#pragma once

#include <optional>

#include "accounts/agy/slot_commands.h"
#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"

namespace quarnel::cli {

struct AccountOutcome {
    int exit_code = 0; // 0 done, 1 a request, read or write failed, 2 refused
};

// Runs one account command with the given environment and writer.
AccountOutcome account_command(const session::AccountCommandArgs& command, const state::EnvSource& env, session::OutputSink& out,
                               bool stdin_is_console);

// agy-cli and agy-cli/ALIAS signed in or out through the agy program in the slot's own home (the
// calling thread's terminal is agy's while it signs in); none for any other command.
std::optional<accounts::AgyCommandOutcome> agy_account_command(const session::AccountCommandArgs& command,
                                                               const state::EnvSource& env, session::OutputSink& out);

// The command line's form: the process environment, standard output and the console test.
int account_command_run(const session::AccountCommandArgs& command);

} // namespace quarnel::cli
