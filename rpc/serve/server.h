// rpc/serve/server.h: the session the `--rpc` server works on and the method table it answers
// with. The serve loop's thread only; the streams are shared with the agent's threads.
#pragma once

#include "agent/goals/goal_run_state.h"
#include "agent/connection_result.h"
#include "json/writer.h"
#include "rpc/serve/protocol.h"
#include "rpc/serve/streams.h"
#include "session/interrupt.h"
#include "session/oneshot/run_client.h"
#include "session/oneshot/turn_report.h"
#include "session/oneshot_hooks.h"
#include "session/run/setup/run_session.h"
#include "turn/run/limits_switch.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::rpc {

struct RpcServer {
    session::RunSession& run;
    agent::ProviderConnection& connection;
    // The reason the connection could not be made; the connection is then a placeholder.
    std::optional<std::string> connection_unusable;
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> config_dir;
    bool can_ask = false; // the client shows the model's questions to a person
    session::CancelFlag interrupt;
    RpcStreams streams;
    json::JsonWriter response;
    // Compacts the history when a turn asks for it; none: compaction is not available.
    std::shared_ptr<session::HistoryCompactor> compactor;
    // The session's standing goal; it runs only inside a `session.goal` request.
    std::optional<agent::GoalState> goal;
    // Set by a method whose notifications could not be written: the loop ends with it.
    std::optional<Error> io_failure;
    // How a failed turn moves along the fallback chain or a composite's sources, as a one-shot
    // run's does (none: a failed turn is answered as it is).
    std::shared_ptr<session::TurnRecovery> recovery = {};
    std::optional<session::FallbackPolicy> policy = {};
    // The link to the accounts through which `session.model` connects another model or account;
    // none: models are not switched here.
    std::shared_ptr<turn::SwitchConnector> accounts = {};
};

// A method's result (a JSON text) or its error.
using RpcMethodResult = std::expected<std::string, RpcError>;

// -32000 with the reason when the session has no usable connection; none when it has one.
std::optional<RpcError> rpc_connection_refusal(const RpcServer& server);

// Runs the method of the request by its exact name; -32601 "no such method `{}`" for others.
RpcMethodResult rpc_method_run(RpcServer& server, const RpcRequest& request);

// The methods, each over the request's raw params.
RpcMethodResult rpc_session_prompt(RpcServer& server, std::string_view params);
RpcMethodResult rpc_session_history(RpcServer& server);
RpcMethodResult rpc_session_model(RpcServer& server, std::string_view params);
RpcMethodResult rpc_session_mode(RpcServer& server, std::string_view params);
RpcMethodResult rpc_session_reset(RpcServer& server);
RpcMethodResult rpc_tools_list(RpcServer& server);
RpcMethodResult rpc_session_goal(RpcServer& server, std::string_view params);


} // namespace quarnel::rpc
