// tools/dispatch/second_table.h: the tools that need an optional service of the session (web,
// books, schedules, jobs, Linear, images) and the `todo` front; a name it does not serve goes on
// to the host tool table. Any thread; it keeps no state.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// One outcome, or the answer that no table serves the name.
struct TableAnswer {
    bool handled = false;
    ToolOutcome outcome;
};

TableAnswer exec_tool_second_table(ToolContext& context, std::string_view name, const json::ToolArgs& args,
                                   std::string_view raw_arguments);

// The strings of the array under `key` of the raw argument object, in order; stops at the first
// element that is not a string. Empty when the key is missing or holds no array.
std::vector<std::string> json_args_string_list(std::string_view raw_arguments, std::string_view key);

// The todo list's own reading and applying of the tool's arguments (the planning aids); until
// installed, the tool answers "todo: not available yet".
class TodoPlanner {
public:
    virtual ~TodoPlanner() = default;
    // Reads the arguments and applies them to the list (its lock held by the caller): the rendered
    // list, or the error text with the list unchanged.
    virtual Result<std::string> apply(agent::TodoList& list, std::string_view raw_arguments,
                                      std::chrono::steady_clock::time_point now);
};
void todo_planner_install(std::shared_ptr<TodoPlanner> planner);

struct TodoAnswer {
    std::string text;
    bool is_error = false;
};
TodoAnswer todo_tool_apply(agent::TodoList* list, std::string_view raw_arguments,
                           std::chrono::steady_clock::time_point now);

} // namespace quarnel::tools
