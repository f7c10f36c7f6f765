// cli/commands/account.h: the account commands `login`, `logout` and `auth`; main thread.
#pragma once

#include "cli/invocation.h"
#include "platform/error.h"

namespace quarnel::cli {

// Carries out the account command of an Invocation of kind Account; gives the process's
// exit code. Fails with NotAvailable until the sign-in flows and the credential store exist.
Result<int> account_command(const AccountCommandArgs& args);

} // namespace quarnel::cli
