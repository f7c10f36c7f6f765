#include "tools/dispatch/host_table.h"

namespace quarnel::tools {

TableAnswer exec_host_tool(ToolContext&, std::string_view, const json::ToolArgs&, std::string_view)
{
    return {};
}

} // namespace quarnel::tools
