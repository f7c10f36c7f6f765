#include "tools/fronts/command_front.h"

namespace quarnel::tools {

ToolOutcome command_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    (void)context;
    const std::optional<std::string_view> command = json::tool_arg_string(args, "command");
    if (!command)
        return tool_missing_argument("command");
    if (is_cleared_placeholder(*command))
        return tool_error("command is a cleared `<omitted:...B>` placeholder from earlier context — write the full "
                          "command instead of the placeholder");
    return tool_error(Error::not_available("bash").message());
}

} // namespace quarnel::tools
