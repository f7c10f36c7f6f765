#include "cli/rpc_mode.h"

#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "session/interrupt.h"
#include "session/messages.h"
#include "agent/agent_session.h"
#include "session/oneshot/run_client.h"
#include "session/run/checkout/side_services.h"
#include "session/run/host/catalog_refresher.h"
#include "session/run/connect/replay.h"
#include "session/run/connect/run_connection.h"
#include "session/run/modes.h"
#include "session/run/run_environment.h"
#include "session/run/setup/run_session.h"
#include "session/run/target/model_resolver.h"
#include "session/run/target/run_target.h"
#include "session/oneshot/task_parent.h"
#include "tools/shell/spawner.h"
#include "tools/spill.h"
#include "session/current_dir.h"
#include "state/fs/text_file.h"

namespace quarnel::cli {

namespace {

constexpr uint8_t RPC_FAILED = 1;
constexpr uint8_t RPC_NOT_SET_UP = 2;
constexpr uint8_t RPC_INTERRUPTED = 130;

// Removes the scratch directory on every ending once the occupancy step has been reached.
struct ScratchCleanup {
    ~ScratchCleanup() { tools::remove_scratch_dir_tree(); }
};

// The connection the server's turns go through: the recorded answers of --replay, else the run
// target's.
Result<agent::ProviderConnection> prepare_model(const session::Invocation& invocation, session::RunSession& session,
                                                session::RunEnvironment& env)
{
    if (!session.target)
        return std::unexpected(Error::not_available("the run target"));
    if (!invocation.replay) {
        session::RunConnection connection = QUARNEL_TRY(session::require_run_model(invocation, *session.target, env));
        agent::ProviderConnection wired = session::provider_connection_from(std::move(connection));
        session::run_connection_wiring_init(wired, *session.target, state::config_dir_from_env(env.source()));
        return wired;
    }
    const std::string text = QUARNEL_TRY(session::replay_file_read(*invocation.replay));
    return agent::ProviderConnection{
        session::read_replay_scenario(session::replay_row_for_target(*session.target, env), session.target->explicit_,
                                      text)};
}

} // namespace

uint8_t rpc_mode_run(session::Invocation& invocation)
{
    const session::CancelFlag flag = session::interrupt_state();
    session::InterruptibleStdin input(flag);
    const std::filesystem::path cwd = session::current_dir_or_dot();
    session::RunEnvironment env = session::RunEnvironment::process();
    std::pair<bool, uint32_t> parent = session::env_pid_is_parent(env.source(), "QUARNEL_TASK_PARENT");
    if (!parent.first)
        parent = session::env_pid_is_parent(env.source(), "QUARNEL_TASK_WATCH");

    const ScratchCleanup cleanup;
    Result<std::unique_ptr<session::CheckoutOccupancy>> guard =
        session::register_session_occupancy(cwd, parent.first ? std::optional<uint32_t>(parent.second) : std::nullopt);
    if (!guard) {
        session::print_error_line_as_is(
            state::translate_filled("cannot register checkout occupancy: {}", {guard.error().message()}));
        return RPC_NOT_SET_UP;
    }
    Result<session::RunSession> setup = session::setup_session_run(invocation, env, cwd, std::nullopt);
    if (!setup) {
        session::print_error_line(setup.error().message());
        return RPC_NOT_SET_UP;
    }
    if (setup->notice)
        session::print_error_line(*setup->notice);
    setup->agent.model_limits = session::model_resolver_limits_hook(
        std::shared_ptr<const session::ModelResolver>(session::model_resolver_new(setup->settings, env.source())));
    // The session's completion: an unknown `service_tier` is said as a settings warning; the
    // Codex home is the resolver's, read from the environment; children run under no session id
    // of the server's (it keeps no journal); the cancel flag and the task runner come with the
    // server. A live account's model list is renewed beside the turns once it has grown old; not
    // for recorded answers (no network) nor for an address the person named (the account's stored
    // server is not the one they chose).
    if (std::optional<std::string> tier = session::run_service_tier_check(setup->settings, env.source(),
                                                                          setup->agent.model, session::run_account_text(*setup)))
        session::print_error_line(*tier);
    tools::session_export_env(std::string());
    if (!invocation.replay && !session::run_custom_address(invocation, env))
        session::catalog_run_services_install(agent::agent_turn_scratch(setup->agent).run, env.source());
    // Without a connection (no usable key, …) the server still starts, so that the editor's
    // requests get answers: the methods that need the model refuse with the reason, and the
    // editor can tell the person to sign in.
    Result<agent::ProviderConnection> connection = prepare_model(invocation, *setup, env);
    // The recorded answers the command line named are no sign-in the editor can ask for: a file
    // that cannot be read ends the start.
    if (!connection && invocation.replay) {
        session::print_error_line(connection.error().message());
        return RPC_NOT_SET_UP;
    }
    std::optional<std::string> unusable;
    if (!connection) {
        unusable = connection.error().message();
        session::print_error_line(*unusable);
        connection = agent::ProviderConnection{};
    }
    const Result<void> served = session::rpc_session_run(
        invocation, *setup, std::make_shared<agent::ProviderConnection>(std::move(*connection)), cwd, input,
        std::move(unusable));
    if (session::CTRL_PRESS_COUNT.load() != 0) {
        session::print_error_line("interrupted: the turn was cancelled and its commands stopped");
        return RPC_INTERRUPTED;
    }
    if (!served) {
        session::print_error_line("RPC interrupted: " + served.error().message());
        return RPC_FAILED;
    }
    return 0;
}

} // namespace quarnel::cli
