#include "session/run/modes.h"

#include "session/messages.h"
#include "session/oneshot/oneshot_run.h"
#include "session/oneshot/task_parent.h"
#include "tools/spill.h"
#include "session/current_dir.h"

namespace quarnel::session {

uint8_t task_child_run(Invocation& invocation, const state::EnvSource& env, OutputSink& output, InProcessHandover* handover)
{
    const std::filesystem::path cwd = session::current_dir_or_dot();
    if (handover) {
        // Inside the parent's process: the parent holds the checkout, and its scratch
        // directory goes before the run as it would in a child.
        tools::remove_scratch_dir_tree();
        OneshotPrinter printer = oneshot_printer_make(output, invocation.json, false);
        return oneshot_run(invocation, env, printer, cwd, handover);
    }
    OneshotPrinter printer = oneshot_printer_make(output, invocation.json, false);
    // QUARNEL_TASK_PARENT counts only when it names this process's direct parent; otherwise
    // QUARNEL_TASK_WATCH is read the same way.
    std::pair<bool, uint32_t> parent = env_pid_is_parent(env, "QUARNEL_TASK_PARENT");
    if (!parent.first)
        parent = env_pid_is_parent(env, "QUARNEL_TASK_WATCH");
    Result<std::unique_ptr<OccupancyGuard>> occupancy =
        register_session_occupancy(cwd, parent.first, parent.first ? parent.second : 0);
    if (!occupancy) {
        oneshot_write_error_event(printer, "cannot register checkout occupancy: " + occupancy.error().message());
        oneshot_finish_line(printer);
        return 2;
    }
    const uint8_t code = oneshot_run(invocation, env, printer, cwd, nullptr);
    occupancy->reset(); // the checkout is held exactly for the run
    tools::remove_scratch_dir_tree();
    return code;
}

Result<std::unique_ptr<OccupancyGuard>> register_session_occupancy(const std::filesystem::path&, bool, uint32_t)
{
    return std::unexpected(Error::not_available("the session store"));
}

Result<SessionSetup> setup_session_run(const Invocation&, OccupancyGuard*, const std::filesystem::path&)
{
    return std::unexpected(Error::not_available("session set-up"));
}

Result<ReplayScenario> read_replay_scenario(std::string_view text)
{
    ReplayScenario scenario;
    std::string current;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line == "=== next ===") {
            scenario.streams.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(start, end == std::string_view::npos ? text.npos : end + 1 - start));
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    scenario.streams.push_back(std::move(current));
    return scenario;
}

Result<void> session_store_replay_scenario(RunSession&, std::optional<std::string>, std::shared_ptr<const ReplayScenario>)
{
    return std::unexpected(Error::not_available("replayed sessions"));
}

Result<void> require_run_model(const Invocation&, RunSession&)
{
    return std::unexpected(Error::not_available("model resolution"));
}

Result<void> rpc_session_run(RunSession&, const std::filesystem::path&, bool, InterruptibleStdin&)
{
    return std::unexpected(Error::not_available("the JSON-RPC server"));
}

} // namespace quarnel::session
