// tools/fronts/command_front.h: the `bash` tool: checks the command, works out its time limit
// and log name, runs it on the shell runner and adds the notes that steer the model to the file
// tools; records how long the command slept. Runs on the calling tool thread.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"

namespace quarnel::tools {

ToolOutcome command_tool_run(ToolContext& context, const json::ToolArgs& args);

} // namespace quarnel::tools
