// tools/ssh/remote_jobs.h: remote commands that go on as background jobs of the session: the
// name each carries on the host (in the first line of its script, so its processes can be found
// by it), the script, and stopping those processes when the job is stopped. Any thread.
#pragma once

#include "tools/jobs/job_table.h"
#include "tools/ssh/tool_state.h"

#include <string>
#include <string_view>

namespace quarnel::tools {

// "quarnel_job_" + the run id's letters, digits and "_" (at most 16) + "_" + a process-wide count
// from 1.
std::string ssh_job_name(SshToolState& state);
// "# NAME\n" + the command + "\n" + "_c=$?; exit $_c"; two line feeds when the command ends in an
// odd number of backslashes (not counting carriage returns), which would join the lines.
std::string ssh_job_script(std::string_view name, std::string_view command);
// 9 to 64 bytes: "quarnel_" and at least one more of ASCII letters, digits and "_".
bool ssh_job_name_valid(std::string_view name);
// One line of POSIX shell that stops (TERM, then KILL after 0.2 s) every process whose command
// line holds `a` + `b` and its children; the name is split so the script never matches itself.
std::string ssh_remote_kill_script(std::string_view a, std::string_view b);

// Stops the job's processes on its host: best effort, silent; a destination that no longer
// parses, a malformed name or a key that is no file start nothing.
void ssh_remote_job_kill(const RemoteJobRecord& record);

} // namespace quarnel::tools
