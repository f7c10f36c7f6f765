// turn/run/limits_switch.h: how a run without a person (the one-shot prompt, the JSON-RPC server)
// recovers by itself from a failed turn before it reports the failure: a refused key or a needed
// sign-in is renewed once per turn; a limit or failure records the account, moves to another
// source of the selected composite when the switch mode allows it, and otherwise walks the model
// fallback chain. Every step is told through a sink of one-line notes. The run's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/provider_connection.h"
#include "platform/error.h"
#include "turn/run/app_channel.h"
#include "turn/run/switch_state.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::turn {

// The session's sign-in and connect service.
class SwitchConnector {
public:
    virtual ~SwitchConnector() = default;
    // A new connection for the account (PROVIDER[/ALIAS]) and model, or none with an optional
    // message for the person.
    struct Opened {
        std::optional<agent::ProviderConnection> connection;
        std::optional<std::string> message;
    };
    virtual Opened connect(std::string_view account, std::string_view provider, std::string_view model) = 0;
    // A target completed into an account and a model: a composite is resolved to the source its
    // policy picks, a missing account is the session's own. Errors are one line for the person.
    struct Resolved {
        std::string account;
        std::string model;
    };
    virtual Result<Resolved> resolve(const SwitchTarget& target, std::string_view session_account) = 0;
};

inline constexpr std::string_view TEXT_MAIN_ACCOUNT_OUTSIDE =
    "account {} has become the main one outside this session: the session goes on with it as {}";

// A new connection for the agent's account and model in place of the old one (its credential
// read afresh by the service). The error is the service's message.
Result<void> session_reconnect(agent::AgentState& agent, agent::ProviderConnection& connection,
                               SwitchConnector& connector);
// The session follows `main_account`, which now holds the credential `account` was using: a new
// connection for it, and the agent takes its name. The notice for the person (none when the
// name did not change), or the error text.
Result<std::optional<std::string>> session_follow_main_account(agent::AgentState& agent,
                                                               agent::ProviderConnection& connection,
                                                               SwitchConnector& connector,
                                                               std::string_view main_account);

// Renews a refused key or a needed sign-in once per turn; true: the connection changed, run the
// turn again.
bool sign_in_recover_once(RunSwitchState& state, agent::AgentState& agent, agent::ProviderConnection& connection,
                          SwitchConnector& connector, const SwitchFailure& failure, const NoteSink& sink);

// Records the failure, then switches account or walks the fallback chain; true: the connection
// now points elsewhere.
bool limits_switch_run(RunSwitchState& state, agent::AgentState& agent, agent::ProviderConnection& connection,
                       SwitchConnector& connector, const SwitchFailure& failure, const NoteSink& sink);

// Opens the target's connection, installs it in place of the old one and applies the target to
// the agent.
// The agent takes the target's account and model; what was bound to the old connection is dropped.
void switch_apply_target(agent::AgentState& agent, const TargetLabels& labels);

// Opens the target's connection (a missing account is `session_account`) without touching any
// agent; the labels are the target's as resolved.
Result<TargetLabels> switch_target_open(SwitchConnector& connector, const SwitchTarget& target,
                                        std::string_view session_account,
                                        std::optional<agent::ProviderConnection>& opened);

Result<TargetLabels> limits_target_connect(agent::AgentState& agent, agent::ProviderConnection& connection,
                                           SwitchConnector& connector, const SwitchTarget& target);
// The same for a caller that holds the connection in an optional slot (emptied first).
Result<TargetLabels> switch_target_connect(agent::AgentState& agent,
                                           std::optional<agent::ProviderConnection>& connection,
                                           SwitchConnector& connector, const SwitchTarget& target);

// Gives the agent the effort the selected composite names for the new pair.
void composite_effort_apply(RunSwitchState& state, agent::AgentState& agent, std::string_view model,
                            std::string_view account);

} // namespace quarnel::turn
