#include "cli/rpc_mode.h"

#include "cli/interrupt.h"
#include "cli/messages.h"
#include "cli/run/modes.h"
#include "cli/task_parent.h"
#include "tools/spill.h"
#include "tui/current_dir.h"

#include <fstream>
#include <sstream>

namespace quarnel::cli {

namespace {

constexpr uint8_t RPC_FAILED = 1;
constexpr uint8_t RPC_NOT_SET_UP = 2;
constexpr uint8_t RPC_INTERRUPTED = 130;

// Removes the scratch directory on every ending once the occupancy step has been reached.
struct ScratchCleanup {
    ~ScratchCleanup() { tools::remove_scratch_dir_tree(); }
};

// The whole file; the error names the path.
Result<std::string> read_text_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (!file || !(text << file.rdbuf()))
        return std::unexpected(Error(ErrorKind::Io, path + ": cannot be read"));
    return text.str();
}

Result<void> prepare_model(Invocation& invocation, RunSession& session)
{
    if (!invocation.replay)
        return require_run_model(invocation, session);
    const std::string text = QUARNEL_TRY(read_text_file(*invocation.replay));
    ReplayScenario scenario = QUARNEL_TRY(read_replay_scenario(text));
    return session_store_replay_scenario(session, std::nullopt,
                                         std::make_shared<const ReplayScenario>(std::move(scenario)));
}

} // namespace

uint8_t rpc_mode_run(Invocation& invocation)
{
    const CancelFlag flag = interrupt_state();
    InterruptibleStdin input(flag);
    const std::filesystem::path cwd = tui::current_dir_or_dot();
    const core::ProcessEnv env;
    std::pair<bool, uint32_t> parent = env_pid_is_parent(env, "QUARNEL_TASK_PARENT");
    if (!parent.first)
        parent = env_pid_is_parent(env, "QUARNEL_TASK_WATCH");

    const ScratchCleanup cleanup;
    Result<std::unique_ptr<OccupancyGuard>> guard = register_session_occupancy(cwd, parent.first, parent.second);
    if (!guard) {
        print_error_line("cannot register checkout occupancy: " + guard.error().message());
        return RPC_NOT_SET_UP;
    }
    Result<SessionSetup> setup = setup_session_run(invocation, guard->get(), cwd);
    if (!setup) {
        print_error_line(setup.error().message());
        return RPC_NOT_SET_UP;
    }
    if (setup->notice)
        print_error_line(*setup->notice);
    // FIXME: the session's completion (service tier check, cancel flag, Codex home, catalog
    // refresh, the exported session id, the task runner) arrives with the run set-up.
    if (const Result<void> model = prepare_model(invocation, *setup->session); !model) {
        print_error_line(model.error().message());
        return RPC_NOT_SET_UP;
    }
    const Result<void> served = rpc_session_run(*setup->session, cwd, invocation.questions, input);
    if (CTRL_PRESS_COUNT.load() != 0) {
        print_error_line("interrupted: the turn was cancelled and its commands stopped");
        return RPC_INTERRUPTED;
    }
    if (!served) {
        print_error_line("RPC interrupted: " + served.error().message());
        return RPC_FAILED;
    }
    return 0;
}

} // namespace quarnel::cli
