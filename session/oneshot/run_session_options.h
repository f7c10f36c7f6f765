// session/oneshot/run_session_options.h: what a run's permission state takes once the run's client
// is open: the side models of the settings, the session's own model handle for a checker that is
// not assigned, and the connector that opens an assigned checker's own connection on its account.
// Called by the run's thread at set-up; the connector it installs may be called from the batch's
// checker thread.
#pragma once

#include "agent/permissions/checker_exchange.h"
#include "agent/permissions/session.h"
#include "agent/session_provider.h"
#include "session/oneshot/run_client.h"
#include "session/run/connect/role_connection.h"
#include "state/models/account_address.h"
#include "state/settings/settings.h"

#include <functional>
#include <memory>
#include <optional>

namespace quarnel::session {

// The session's own model handle over the connection `current` answers at each request (a switch
// or a sign-in may replace it in place); while it answers none, the handle answers as no provider
// at hand does.
std::shared_ptr<agent::SessionProvider> session_model_handle(std::function<agent::ProviderConnection*()> current);

// The checker connector over a role connection callback: a reference without an account is
// served by `default_account` (the run's own).
agent::CheckerConnector checker_connector_over(ConnectCallback connect, state::AccountAddress default_account);

// The role connection callback of a run's client: the recorded answers of a replayed run, else a
// fresh look-up of the account's credentials over `env`, with the client's address override for
// the run's own account.
ConnectCallback run_client_role_connect(const RunClient& client, std::shared_ptr<const state::EnvSource> env,
                                        const state::AccountAddress& run_account);

// The settings' side models go into the permission state, and, given `connect`, the checker
// connector is installed over it with the run's account as the default: what every run set-up
// (the one-shot run, the terminal UI, the server) does for its session.
void side_models_install(agent::PermitSession& permit, const state::Settings& settings, ConnectCallback connect,
                         const state::AccountAddress& run_account);

// Without a permission state nothing happens. Otherwise: the settings' side models go into the
// permission state (a changed checker forgets the checker's earlier decisions), the client's
// connection becomes the session's own model handle, and the checker connector is installed over
// `connect` with the run's account as the default; in auto mode an assigned checker's connection
// is opened at once.
void apply_run_session_options(agent::PermitSession* permit, const state::Settings& settings, const RunClient& client,
                               ConnectCallback connect, const state::AccountAddress& run_account);

} // namespace quarnel::session
