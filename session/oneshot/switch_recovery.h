// session/oneshot/switch_recovery.h: the recovery of a one-shot run's failed turn: the failure is
// classified, a refused key or a needed sign-in renewed once per turn, and a limit or failure
// moves the run to another source of the selected composite or along the fallback chain, with a
// notice for each step. The run's thread.
#pragma once

#include "agent/connection_result.h"
#include "session/invocation.h"
#include "session/oneshot/run_client.h"
#include "session/oneshot/turn_report.h"
#include "session/run/connect/switch_connector.h"

#include <memory>
#include <optional>

namespace quarnel::session {

class RunEnvironment; // session/run/run_environment.h

// The recovery of one run over its connection (switched in place); `started` is the account the
// run connected to first. `invocation`, `env` and `connection` outlive the run's turn.
std::shared_ptr<TurnRecovery> oneshot_switch_recovery(const Invocation& invocation, RunEnvironment& env,
                                                      agent::ProviderConnection& connection,
                                                      std::optional<StartedAccount> started);

} // namespace quarnel::session
