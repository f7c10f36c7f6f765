// session/worker/person_shell.h: a shell command the person typed (`!cmd`), run on the session
// worker through the shell tools' runner, and the job tools offered to the model. The worker's
// thread; the stop and background flags are raised from the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "tools/jobs/job_table.h"
#include "tools/dispatch/tool_context.h"

namespace quarnel::session {

// The status of a command the person stopped; the detached processes it left may follow.
inline constexpr std::string_view PERSON_SHELL_STOPPED = "taken off by Ctrl+C";
inline constexpr std::string_view PERSON_SHELL_NOTE_HEAD =
    "<note from=\"quarnel\">The person ran a shell command themselves, outside the turn:\n";

// What the person's commands run with. Both time-limit parts 0: no limit.
struct PersonShellContext {
    std::filesystem::path working_dir;
    uint64_t time_limit_secs = 0;
    uint32_t time_limit_nanos = 0;
    // Bytes of the command's output the model reads (0: no cap); the screen gets it all.
    uint64_t output_budget = 0;
    // Job names are made from it.
    std::string label = "session";
    std::shared_ptr<tools::JobTable> jobs;
    // Ctrl+C and Ctrl+B of the person.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> background = std::make_shared<std::atomic<bool>>(false);
};

bool shell_stop_requested(const PersonShellContext& context);
bool shell_background_requested(const PersonShellContext& context);

// The command's output as the screen shows it (whole) and the short status line (empty when
// there is nothing to say).
struct PersonShellResult {
    std::string output;
    std::string status;
};

// Runs the command in its own process group and queues the note that tells the model about it
// (its output capped at the context's budget, secret material withheld) in the agent's pending
// notes for the next request.
PersonShellResult person_shell_command_run(agent::AgentState& agent, const PersonShellContext& context,
                                           std::string_view command);

// The note the model reads, from the command, the output it may read and the status.
std::string person_shell_note(std::string_view command, std::string_view output, std::string_view status);

// The output as the model may read it: lines holding secret material replaced by a marker, then
// cut to `budget` bytes (0: no cap) with a note of what was left out.
std::string person_shell_model_output(std::string_view output, uint64_t budget);

// Gives the session's tools its job table and offers the model `job_start`, `job_output` and
// `job_stop` (each once). `enabled` false: nothing changes.
void job_tool_definitions(agent::AgentState& agent, tools::ToolContext& context, std::shared_ptr<tools::JobTable> table,
                          bool enabled);

} // namespace quarnel::session
