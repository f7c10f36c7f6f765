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

// The model's `todo` call: its arguments read and applied to the list under the list's lock; the
// reply for the model, or the error text with the list unchanged.
struct TodoAnswer {
    std::string text;
    bool is_error = false;
};
TodoAnswer todo_tool_apply(agent::TodoList* list, std::string_view raw_arguments,
                           std::chrono::steady_clock::time_point now);

} // namespace quarnel::tools
