#include "rpc/serve/serve.h"

#include "agent/permissions/state_writers.h"
#include "agent/permissions/checker_exchange.h"
#include "rpc/serve/question.h"
#include "session/oneshot/run_session_options.h"
#include "session/oneshot/switch_recovery.h"
#include "session/oneshot_compaction.h"
#include "session/run/run_environment.h"
#include "session/task/task_host.h"
#include "text/white_space.h"
#include "turn/tool_batch.h"

namespace quarnel::rpc {

namespace {

void install_askers(RpcServer& server)
{
    agent::AgentState& agent = server.run.agent;
    if (agent.permit)
        agent::permit_set_asker(*agent.permit, std::make_unique<RpcPermissionAsker>(server.streams, server.can_ask));
    if (server.can_ask)
        (void)turn::agent_set_question_asker(agent, std::make_shared<RpcQuestionAsker>(server.streams));
}

// The run's options go into the permission state as a one-shot run's do: the side models of
// settings.toml judge from the first turn on, an assigned checker connects on its own account (as
// a goal's helper roles do) and, in auto mode, ahead of the first batch, and the server's
// connection is the session's own model handle, which judges when no checker is assigned.
// How the session's role models on other models connect (none without a target): from the
// recorded answers under --replay, else on their accounts, the run's own going to its custom
// address.
session::ConnectCallback role_connect(const RpcServer& server)
{
    const session::RunSession& run = server.run;
    if (!run.target)
        return {};
    if (const auto* recorded = std::get_if<agent::RecordedAnswers>(&server.connection.kind))
        return session::recorded_connect(*recorded);
    std::optional<session::AddressOverride> role_override;
    if (run.role_base_url)
        role_override = session::AddressOverride{run.target->account, *run.role_base_url};
    return session::run_client_connect(std::make_shared<state::ProcessEnv>(), std::move(role_override), false);
}

void install_run_options(RpcServer& server, std::shared_ptr<agent::ProviderConnection> connection)
{
    session::RunSession& run = server.run;
    if (!run.agent.permit)
        return;
    // A placeholder too: `session.model` may connect it later, in place.
    session::RunClient client;
    client.connection = std::move(connection);
    if (!run.target) {
        session::apply_run_session_options(run.agent.permit.get(), run.settings, client, {}, {});
        return;
    }
    session::apply_run_session_options(run.agent.permit.get(), run.settings, client, role_connect(server),
                                       run.target->account);
}

} // namespace

Result<void> rpc_serve(RpcServer& server)
{
    install_askers(server);
    std::string line;
    for (;;) {
        line.clear();
        const RpcLineRead read = QUARNEL_TRY(rpc_read_request_line(*server.streams.input, line));
        if (read.bytes == 0)
            return {};
        const std::string_view trimmed = text::trim_unicode_white_space(line);
        if (trimmed.empty() && !read.fault)
            continue;
        std::expected<RpcRequest, RpcRefusal> request =
            read.fault ? std::unexpected(RpcRefusal{RpcId::null(), {RPC_PARSE_ERROR, std::string(*read.fault)}})
                       : rpc_parse_request(trimmed);
        if (!request) {
            rpc_write_error(server.response, request.error().id, request.error().error);
        } else {
            RpcMethodResult result = [&server, &request]() {
                // The end of input while a method runs cancels its turn: nobody is left to read it.
                const RpcEndWatch watch(*server.streams.input);
                return rpc_method_run(server, *request);
            }();
            if (server.io_failure)
                return std::unexpected(std::move(*server.io_failure));
            if (request->id.kind == RpcId::Kind::Absent) {
                if (server.interrupt && server.interrupt->load())
                    return {};
                continue;
            }
            if (result)
                rpc_write_result(server.response, request->id, *result);
            else
                rpc_write_error(server.response, request->id, result.error());
        }
        QUARNEL_TRY(rpc_write_line(*server.streams.output, server.response.text()));
        if (server.interrupt && server.interrupt->load())
            return {};
    }
}

Result<void> rpc_serve_request(session::RpcServeRequest& request)
{
    RpcServer server{.run = request.session,
                     .connection = *request.connection,
                     .connection_unusable = request.unusable,
                     .cwd = request.cwd,
                     .config_dir = request.config_dir,
                     .can_ask = request.questions,
                     .interrupt = request.interrupt,
                     .streams = {std::make_shared<RpcInput>(request.input, request.interrupt),
                                 std::make_shared<RpcOutput>(1, request.interrupt)},
                     .response = {},
                     .compactor = {},
                     .goal = {},
                     .io_failure = {},
                     .accounts = request.accounts};
    if (server.interrupt)
        server.run.agent.stop = server.interrupt;
    // A failed turn recovers as a one-shot run's does, over the server's connection; the switch
    // connects other accounts under the same rules as the first connection.
    session::RunEnvironment env = session::RunEnvironment::process();
    // A connection made again follows the command line's rules (its `--url`), as the first did.
    const session::Invocation no_invocation;
    const session::Invocation& invocation = request.invocation ? *request.invocation : no_invocation;
    if (server.run.target && !server.connection_unusable) {
        // The agent names its account, so that a move says where it came from.
        session::agent_configure_endpoint(server.run.agent, server.run.target.get());
        server.policy = session::run_fallback_policy_build(server.run.agent, env.source(), server.run.settings,
                                                           session::SwitchPermission{false, false, true}, false, {},
                                                           nullptr);
        server.recovery = session::oneshot_switch_recovery(
            invocation, env, server.connection,
            session::StartedAccount{server.run.target->account, server.run.target->url_allowed});
    }
    install_run_options(server, request.connection);
    if (!server.connection_unusable) {
        session::ConnectCallback connect = role_connect(server);
        server.compactor = session::oneshot_compactor_build(
            server.run.agent, server.run.settings, server.connection, nullptr, server.cwd,
            connect ? session::text_connect_via(std::move(connect)) : session::TextConnect());
    }
    // The model's `task` calls and a goal's auditor run subagents through the session's one runner.
    const std::shared_ptr<session::Crew> crew =
        session::session_task_host_install(server.run, session::task_depth_from_env(state::ProcessEnv()));
    Result<void> served = rpc_serve(server);
    if (crew)
        crew->closed = true;
    return served;
}

void rpc_serve_hook_install()
{
    session::rpc_serve_install(rpc_serve_request);
}

} // namespace quarnel::rpc
