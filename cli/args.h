// cli/args.h: the command-line parser that turns the process's arguments (or a task's
// argument list) into one Invocation; pure functions (the UI language picks the wording of
// errors), any thread.
#pragma once

#include "session/invocation.h"
#include "cli/option_values.h"
#include "platform/error.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::cli {

// The arguments of main without the program's path.
std::vector<session::OsText> os_args_from_main(int argc, char** argv);

// The whole command line, without the program's path, into an Invocation; or the one error
// text to print after "quarnel: " (exit code 2). The first error ends the parse.
Result<session::Invocation> cli_parse_args(std::span<const session::OsText> args);
// The same parse over the list a task child would have received (no program path), so that
// an in-process task is configured exactly like a child process.
Result<session::Invocation> cli_parse_args_for_task(std::span<const std::string> args);

// The kind of one of the fourteen subcommand words, spelled exactly; none otherwise.
std::optional<session::InvocationKind> subcommand_from_word(std::string_view word);

// Applies a long flag without a value (--json, --rpc, --yolo ...) and says whether the name
// was one. "--", "-a" and "--audit" are the parser's own.
bool cli_global_flag(session::Invocation& record, std::string_view name);

// Stores --goal, --check, --final-check, --goal-turns or --goal-minutes. --goal turns the
// kind Interactive into Print.
Result<void> cli_goal_option(session::Invocation& record, std::string_view name, std::string value);

// End checks. The positional words are passed where a check reads them.
Result<void> cli_take_setup_word(session::Invocation& record, std::vector<std::string>& positional);
Result<void> cli_check_attachments(const session::Invocation& record);
Result<void> cli_check_swarm_journal(const session::Invocation& record);

} // namespace quarnel::cli
