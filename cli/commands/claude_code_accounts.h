// cli/commands/claude_code_accounts.h: `quarnel login|logout claude-code[/NAME]` and the special
// names of the claude-code slots, on the command line and from the terminal UI; the command's thread.
#pragma once

#include <optional>

#include "accounts/credentials/account_outcome.h"
#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "state/env_source.h"

namespace quarnel::cli {

// Whether the command names a claude-code account (login or logout).
bool names_claude_code_account(const session::AccountCommandArgs& command);

// Runs a login or logout of a claude-code account; none for any other command.
std::optional<accounts::AccountCommandOutcome> claude_code_account_command(const session::AccountCommandArgs& command,
                                                                           const state::EnvSource& env,
                                                                           session::OutputSink& out);

} // namespace quarnel::cli
