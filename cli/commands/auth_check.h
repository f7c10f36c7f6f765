// cli/commands/auth_check.h: `quarnel auth check [ACCOUNT]`: one line per account saying whether
// its credential works, each by one cheap live request where the provider has one; and the
// collectors of the accounts it checks. Blocking; the command's thread.
#pragma once

#include <string>
#include <vector>

#include "accounts/credentials/providers.h"
#include "platform/error.h"
#include "session/invocation.h"
#include "session/oneshot/oneshot_printer.h"
#include "session/run/run_environment.h"
#include "state/models/account_address.h"

namespace quarnel::cli {

// One account to check, with its provider's row (never null).
struct KeyTarget {
    state::AccountAddress address;
    const accounts::ProviderSpec* row = nullptr;
};

// The provider's accounts: PROVIDER/env when one of its key variables is set and not blank, its
// auth.json accounts (bare first, then the aliased ones), and the accounts of their own homes
// for muse (the Muse sign-in, when auth.json has no muse account) and agy-cli (its slots).
std::vector<KeyTarget> provider_key_targets(const accounts::ProviderSpec& row, const session::RunEnvironment& env);

// With an account text: an address with an alias is that one account; a bare provider name
// gives the provider's accounts, or the bare provider itself when it has none; the text of a
// bad address or an unknown provider is the error. Without: every provider's accounts in table
// order.
Result<std::vector<KeyTarget>> key_targets_for(const std::optional<std::string>& account,
                                               const session::RunEnvironment& env);

// Gives 0 when every line passed (or there was nothing to check), 1 when one failed, 2 for a
// bad account text.
int auth_check_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                       session::OutputSink& out, const accounts::AuthStore& store);

} // namespace quarnel::cli
