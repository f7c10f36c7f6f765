// cli/host/account_commands.h: the command-line side's account commands as the terminal UI's
// account lines run them (the grammar of `login`/`logout`/`auth` and the general command); the
// calling thread.
#pragma once

#include "session/run/host/account_command.h"

namespace quarnel::cli {

// The services this program has: the grammar, the general account command, the run target
// snapshot, the run-context builder and the console test; the agy-cli account commands and the
// after-login step stay unset ("not available yet") until they are built.
session::AccountCommandServices cli_account_command_services();

} // namespace quarnel::cli
