#include "cli/rpc_mode.h"

#include "session/interrupt.h"
#include "session/messages.h"
#include "session/run/modes.h"
#include "session/oneshot/task_parent.h"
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

Result<void> prepare_model(session::Invocation& invocation, session::RunSession& session)
{
    if (!invocation.replay)
        return session::require_run_model(invocation, session);
    const std::string text = QUARNEL_TRY(state::read_text_file(*invocation.replay, session::REPLAY_FILE_MAX));
    session::ReplayScenario scenario = QUARNEL_TRY(session::read_replay_scenario(text));
    return session::session_store_replay_scenario(session, std::nullopt,
                                         std::make_shared<const session::ReplayScenario>(std::move(scenario)));
}

} // namespace

uint8_t rpc_mode_run(session::Invocation& invocation)
{
    const session::CancelFlag flag = session::interrupt_state();
    session::InterruptibleStdin input(flag);
    const std::filesystem::path cwd = session::current_dir_or_dot();
    const state::ProcessEnv env;
    std::pair<bool, uint32_t> parent = session::env_pid_is_parent(env, "QUARNEL_TASK_PARENT");
    if (!parent.first)
        parent = session::env_pid_is_parent(env, "QUARNEL_TASK_WATCH");

    const ScratchCleanup cleanup;
    Result<std::unique_ptr<session::OccupancyGuard>> guard = session::register_session_occupancy(cwd, parent.first, parent.second);
    if (!guard) {
        session::print_error_line("cannot register checkout occupancy: " + guard.error().message());
        return RPC_NOT_SET_UP;
    }
    Result<session::SessionSetup> setup = session::setup_session_run(invocation, guard->get(), cwd);
    if (!setup) {
        session::print_error_line(setup.error().message());
        return RPC_NOT_SET_UP;
    }
    if (setup->notice)
        session::print_error_line(*setup->notice);
    // FIXME: the session's completion (service tier check, cancel flag, Codex home, catalog
    // refresh, the exported session id, the task runner) arrives with the run set-up.
    if (const Result<void> model = prepare_model(invocation, *setup->session); !model) {
        session::print_error_line(model.error().message());
        return RPC_NOT_SET_UP;
    }
    const Result<void> served = session::rpc_session_run(*setup->session, cwd, invocation.questions, input);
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
