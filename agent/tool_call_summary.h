// agent/tool_call_summary.h: the one-line summary of a tool call (its telling argument) shown
// in the transcript, the permission question, journals and the one-shot output; pure functions,
// any thread (the installed services must be callable from any thread).
#pragma once

#include "agent/planning/todo_step.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// What the summary needs of the tool layer above: the web tools' credential check, the todo
// tool's argument reader and the job-output wait reader. Installed once by the tools; until
// then no query is refused, todo calls show their raw arguments and no job_output call waits.
struct ToolSummaryServices {
    // The refusal text when the web tools would refuse this query or address; none otherwise.
    std::optional<std::string> (*web_refusal)(std::string_view query) = nullptr;
    // The todo tool's arguments as a list of steps; none when they cannot be read.
    std::optional<std::vector<TodoStep>> (*todo_list)(std::string_view arguments) = nullptr;
    // Whether the job-output tool accepts these arguments as a wait request.
    bool (*job_wait_accepted)(std::string_view arguments) = nullptr;
};
// Installs the services for the whole process; they must outlive every call.
void tool_summary_services_install(const ToolSummaryServices& services);

// For web_fetch (its `url`) and web_search (its `query`): the web tools' refusal when the value
// carries a credential, or the argument reader's error text when the arguments cannot be read;
// none for other tools, a missing key or a value that is not a string.
std::optional<std::string> web_call_credential_guard(std::string_view tool, std::string_view arguments);

// A job_output call's job id and whether it waits.
struct JobOutputWait {
    uint32_t id = 0;
    bool waits = false;
    bool operator==(const JobOutputWait&) const = default;
};

// Appends the summary of one call to `out` (the caller has written the tool name and a space).
// Never fails; for job_output calls it also answers the job id and whether the call waits.
std::optional<JobOutputWait> tool_call_summary_line(std::string_view tool, std::string_view arguments,
                                                    std::string& out);

// Appends the trimmed text's first line through the terminal sanitiser, and " …" when more follow.
void push_first_line(std::string_view text, std::string& out);

} // namespace quarnel::agent
