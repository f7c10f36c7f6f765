// tools/search/search_tools.h: the `grep` and `find` tools the dispatcher routes to: each asks
// the session's code index first when it can answer and otherwise walks the tree, saying so
// when an index exists; answers are capped to the call's output budget. Any tool thread.
#pragma once

#include "json/tool_args.h"

#include <string>
#include <string_view>

namespace quarnel::tools {

struct ToolContext;
struct ToolOutcome;

// `grep`: lines matching a regular expression, as lines (with context), files or counts.
ToolOutcome grep_tool_run(ToolContext& context, const json::ToolArgs& args);
// `find`: files whose relative paths match a glob.
ToolOutcome find_tool_run(ToolContext& context, const json::ToolArgs& args);

// "(the walk answered: {reason})" for a walk that answered while the session has an index.
std::string walk_note_text(std::string_view reason);

} // namespace quarnel::tools
