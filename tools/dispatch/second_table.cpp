#include "tools/dispatch/second_table.h"

#include "tools/dispatch/host_table.h"
#include "platform/installed.h"

namespace quarnel::tools {

namespace {

platform::Installed<std::shared_ptr<TodoPlanner>>& todo_planner_slot()
{
    static platform::Installed<std::shared_ptr<TodoPlanner>> slot{std::make_shared<TodoPlanner>()};
    return slot;
}

} // namespace

Result<std::string> TodoPlanner::apply(agent::TodoList&, std::string_view, std::chrono::steady_clock::time_point)
{
    return std::unexpected(Error::not_available("todo"));
}

void todo_planner_install(std::shared_ptr<TodoPlanner> planner)
{
    todo_planner_slot().set(planner ? std::move(planner) : std::make_shared<TodoPlanner>());
}

TodoAnswer todo_tool_apply(agent::TodoList* list, std::string_view raw_arguments,
                           std::chrono::steady_clock::time_point now)
{
    if (!list)
        return {Error::not_available("todo").message(), true};
    const std::shared_ptr<TodoPlanner> planner = todo_planner_slot().get();
    const std::lock_guard guard(list->lock);
    Result<std::string> applied = planner->apply(*list, raw_arguments, now);
    if (!applied)
        return {applied.error().message(), true};
    return {std::move(*applied), false};
}

std::vector<std::string> json_args_string_list(std::string_view, std::string_view) { return {}; }

TableAnswer exec_tool_second_table(ToolContext& context, std::string_view name, const json::ToolArgs& args,
                                   std::string_view raw_arguments)
{
    return exec_host_tool(context, name, args, raw_arguments);
}

} // namespace quarnel::tools
