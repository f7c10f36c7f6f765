// tools/dispatch/host_table.h: the last table: git, gh, inject, outline, symbol, the ssh tools,
// the memory tools, session search and json_query; answers "not handled" for any other name.
// Any thread.
#pragma once

#include "tools/dispatch/second_table.h"

namespace quarnel::tools {

TableAnswer exec_host_tool(ToolContext& context, std::string_view name, const json::ToolArgs& args,
                           std::string_view raw_arguments);

} // namespace quarnel::tools
