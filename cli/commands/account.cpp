#include "cli/commands/account.h"

namespace quarnel::cli {

Result<int> account_command(const AccountCommandArgs&)
{
    // FIXME: sign-in, sign-out and the auth verbs arrive with the credentials subsystem.
    return std::unexpected(Error::not_available("the account commands (login, logout, auth)"));
}

} // namespace quarnel::cli
