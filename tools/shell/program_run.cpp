/*
 * Runs one program to its end through the command runner and folds its two streams and its outcome
 * into one ProgramOutput; a failure says whether the start or the supervision went wrong.
 */
#include "tools/shell/program_run.h"

#include "tools/shell/runner.h"

namespace quarnel::tools {

std::expected<ProgramOutput, ProgramRunFailure> program_run_merged(const platform::SpawnRequest& request,
                                                                   uint64_t capture_cap, uint64_t time_limit_ms,
                                                                   const std::function<bool()>& cancelled)
{
    Result<platform::ChildProcess> child = platform::spawn_child_piped(request);
    if (!child)
        return std::unexpected(ProgramRunFailure{ProgramRunStep::Start, std::move(child).error()});
    RunLimits limits;
    // The limit is split into whole seconds and a remainder: 1500 ms become 1 s and 500,000,000
    // ns.
    limits.time_limit_secs = time_limit_ms / 1000;
    limits.time_limit_nanos = static_cast<uint32_t>(time_limit_ms % 1000) * 1'000'000;
    limits.capture_cap = capture_cap;
    Result<CommandOutcome> ran = child_run_captured(std::move(*child), limits, cancelled, std::nullopt);
    if (!ran)
        return std::unexpected(ProgramRunFailure{ProgramRunStep::Supervise, std::move(ran).error()});
    ProgramOutput output;
    output.text = std::move(ran->stdout_text);
    // Error output starts on a new line, but no line feed is added when there was no standard
    // output or it already ends with one.
    if (!ran->stderr_text.empty()) {
        if (!output.text.empty() && !output.text.ends_with('\n'))
            output.text += '\n';
        output.text += ran->stderr_text;
    }
    output.exit_status = ran->exit_code.value_or(-1);
    output.clipped = ran->truncated;
    output.timed_out = ran->timed_out;
    output.cancelled = ran->interrupted;
    return output;
}

} // namespace quarnel::tools
