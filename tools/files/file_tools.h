// tools/files/file_tools.h: the entry points of the `read`, `write` and `edit` tools that the
// dispatcher routes to; any tool thread (the context's shared parts carry their own locks).
#pragma once

#include "json/tool_args.h"

namespace quarnel::tools {

struct ToolContext;
struct ToolOutcome;

// `read`: windows of lines, several targets, a symbol's definition, or an attachment.
ToolOutcome read_tool_run(ToolContext& context, const json::ToolArgs& args);
// `write`: the whole file, under the read-set rule.
ToolOutcome write_tool_run(ToolContext& context, const json::ToolArgs& args);
// `edit`: exact fragments (near-miss matched when not exact), all or nothing.
ToolOutcome edit_tool_run(ToolContext& context, const json::ToolArgs& args);

} // namespace quarnel::tools
