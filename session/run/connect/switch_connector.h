// session/run/connect/switch_connector.h: the run set-up's connection building as the turn runs
// and the session worker take it: the first connection of a run's target, and the connector
// (`turn::SwitchConnector`) that opens one for another account or model under the same rules and
// completes a switch target into an account and a model. The caller's thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "agent/connection_result.h"
#include "platform/error.h"
#include "session/invocation.h"
#include "session/run/run_environment.h"
#include "session/run/target/run_target.h"
#include "state/models/model_ref.h"
#include "turn/run/limits_switch.h"

namespace quarnel::session {

// The connection of the run's target as the agent loop holds it, with its capability wiring; the
// refusal of `require_run_model` as it is.
Result<agent::ProviderConnection> run_target_connect(const Invocation& invocation, const RunTarget& target,
                                                     RunEnvironment& env);

// The account the run's first connection went to, and whether the run's custom address (--url,
// else QUARNEL_BASE_URL) was allowed for it.
struct StartedAccount {
    state::AccountAddress account;
    bool url_allowed = false;
};

class RunSwitchConnector final : public turn::SwitchConnector {
public:
    // `invocation` and `env` outlive the connector.
    RunSwitchConnector(const Invocation& invocation, RunEnvironment& env, std::optional<StartedAccount> started);

    // A connection for PROVIDER[/ALIAS] and the model. The account the run started with keeps the
    // run's rules on the custom address; any other account talks to its own endpoint, so that its
    // key never travels to an address given for another account.
    Opened connect(std::string_view account, std::string_view provider, std::string_view model) override;
    // A composite is resolved to the source its policy picks; a missing account is the session's.
    Result<Resolved> resolve(const turn::SwitchTarget& target, std::string_view session_account) override;

private:
    const Invocation& m_invocation;
    RunEnvironment& m_env;
    std::optional<StartedAccount> m_started;
};

// The connector of a front end whose set-up is over (the terminal UI's session worker): it keeps
// its own command-line record and reads the process's environment, with auth.json read afresh
// at each connection (another process may have signed in or out since).
std::unique_ptr<turn::SwitchConnector> session_switch_connector(Invocation invocation,
                                                                std::optional<StartedAccount> started);

} // namespace quarnel::session
