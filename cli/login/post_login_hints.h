// cli/login/post_login_hints.h: the lines a login prints about starting a run from the account
// just signed in; the command's thread.
#pragma once

#include <optional>
#include <string>

#include "session/oneshot/oneshot_printer.h"
#include "state/models/account_address.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::cli {

// A note when a key variable of the provider is set (a run without flags starts from it, not
// from this account), the command that runs the account, and for an alias how to make it the
// default start.
void login_start_hints(const accounts::ProviderSpec& row, const state::AccountAddress& account,
                       const std::optional<std::string>& model, const state::EnvSource& env, session::OutputSink& out);

} // namespace quarnel::cli
