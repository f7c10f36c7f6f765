// tools/dispatch/exec_tool_call.h: the tool dispatcher: one call of the model in, exactly one
// outcome out. It reads the arguments once, checks integer arguments against the catalogue row,
// routes the name to the tool that serves it and keeps the code index in step with the files the
// call changed. Any thread; calls of one session may run at once with the same context.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"

#include <string_view>

namespace quarnel::tools {

// Runs one tool call to its end on the calling thread. Never fails: every failure is an outcome
// with `is_error` set. Blocks for as long as the tool waits (a command, a job wait, a network
// call); cancellation reaches a waiting tool only through the context's cancel flag.
ToolOutcome exec_tool_call(ToolContext& context, std::string_view name, std::string_view arguments);

// The text for a name that no table serves.
std::string unknown_tool_text(std::string_view name);

// The integer-argument check against a catalogue row's schema: the outcome that refuses the
// first integer argument sent as a string that is no number; nothing when all pass.
std::optional<ToolOutcome> integer_arguments_check(std::string_view schema, const json::ToolArgs& args);

} // namespace quarnel::tools
