// tools/fronts/command_front.h: the `bash` tool: checks the command, works out its time limit
// and log name, runs it on the shell runner and adds the notes that steer the model to the file
// tools; records how long the command slept. Runs on the calling tool thread.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/shell/result_text.h"
#include "json/tool_args.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

ToolOutcome command_tool_run(ToolContext& context, const json::ToolArgs& args);

// The next value of the process-wide command counter (the first command gets 1), shared by the
// command tool and `ssh_run`.
uint64_t command_counter_next();
// "{run id}.{stamp}/{job scope}/{n}": the log name of the next command; stores the scope in the
// context's job table when it has one.
std::string command_log_name(ToolContext& context);

// The hand-off of a command the tools run for the model (`bash`, `ssh_run`) into the context's
// job table: on Ctrl+B, a message or letter waiting 3 s, or at the time limit. `moved` is set when
// the check (not the limit) moved it; `poll` keeps why. None without a job table.
std::optional<HandoffConfig> command_handoff_config(ToolContext& context, std::string command,
                                                    std::shared_ptr<HandoffPollState> poll,
                                                    std::shared_ptr<std::atomic<bool>> moved);
// The runner's polls read the context through this record.
CommandPollContext command_poll_context(ToolContext& context);

// The note that names the file tool a command line could have been: "read", "grep", "find", or
// nothing. `exited_1_silently`: the line ended with exit code 1 and printed nothing.
std::optional<std::string> command_tool_hint(std::string_view command, const std::filesystem::path& working_dir,
                                             bool exited_1_silently);

// The text helpers of this side that the shell runner's result texts use.
ResultTextServices result_text_services();
// The text cut at a character boundary so that it and the suffix fit the budget, then the suffix.
std::string truncate_with_suffix(std::string_view text, uint64_t budget, std::string_view suffix);

} // namespace quarnel::tools
