#include "session/run/modes.h"

#include "platform/child_spawn.h"

#include "platform/console.h"
#include "session/messages.h"
#include "session/run/checkout/side_services.h"
#include "session/run/connect/switch_connector.h"
#include "session/run/setup/run_session.h"
#include "state/lang/lang.h"
#include "session/oneshot/oneshot_run.h"
#include "session/oneshot/task_parent.h"
#include "tools/spill.h"
#include "session/current_dir.h"

namespace quarnel::session {

uint8_t task_child_run(Invocation& invocation, const state::EnvSource& env, OutputSink& output, InProcessHandover* handover)
{
    const std::filesystem::path cwd = session::current_dir_or_dot();
    // Escapes in the answer are shown, not obeyed, when the answer goes to a terminal.
    OneshotPrinter printer = oneshot_printer_make(output, invocation.json, !handover && platform::stdout_is_console());
    if (handover) {
        // Inside the parent's process: the parent holds the checkout, and its scratch
        // directory goes before the run as it would in a child.
        tools::remove_scratch_dir_tree();
        return oneshot_run(invocation, env, printer, cwd, handover);
    }
    // QUARNEL_TASK_PARENT counts only when it names this process's direct parent; otherwise
    // QUARNEL_TASK_WATCH is read the same way.
    std::pair<bool, uint32_t> parent = env_pid_is_parent(env, "QUARNEL_TASK_PARENT");
    if (!parent.first)
        parent = env_pid_is_parent(env, "QUARNEL_TASK_WATCH");
    // A subagent child ends with the parent that started it.
    if (parent.first)
        platform::parent_death_signal_set(parent.second);
    // A person's answer into a file or a pipe is written once, whole, even when a stream broke
    // off and was asked for again; a subagent's parent reads its child's words as they come.
    printer.hold_until_whole = !invocation.json && !parent.first && !platform::stdout_is_console();
    Result<std::unique_ptr<CheckoutOccupancy>> occupancy =
        register_session_occupancy(cwd, parent.first ? std::optional<uint32_t>(parent.second) : std::nullopt);
    if (!occupancy) {
        oneshot_write_error_event(printer, state::translate_filled("cannot register checkout occupancy: {}",
                                                                   {occupancy.error().message()}));
        oneshot_finish_line(printer);
        return 2;
    }
    const uint8_t code = oneshot_run(invocation, env, printer, cwd, nullptr);
    occupancy->reset(); // the checkout is held exactly for the run
    tools::remove_scratch_dir_tree();
    return code;
}

Result<void> rpc_session_run(const Invocation& invocation, RunSession& session,
                             std::shared_ptr<agent::ProviderConnection> connection, const std::filesystem::path& cwd,
                             InterruptibleStdin& input, std::optional<std::string> unusable)
{
    RpcServeRequest request{session, std::move(connection), cwd, std::nullopt, invocation.questions,
                            cancel_flag_if_created(), input, std::move(unusable)};
    request.invocation = &invocation;
    // Another model or account is connected under the same rules as the first connection, as the
    // terminal UI's `/model` does; recorded answers have no accounts behind them.
    if (session.target && !invocation.replay)
        request.accounts = session_switch_connector(
            invocation, StartedAccount{session.target->account, session.target->url_allowed});
    return rpc_session_launch(std::move(request), state::ProcessEnv());
}

} // namespace quarnel::session
