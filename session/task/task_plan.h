// session/task/task_plan.h: the `task` tool as the model sees it, and the plan one call becomes:
// a child run (its command and the prompt for its stdin) or a council sitting. Any thread.
#pragma once

#include "session/task/council_seat.h"
#include "session/task/task_context.h"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::session {

// The tool's JSON schema, byte for byte.
inline constexpr std::string_view TASK_TOOL_SCHEMA =
    "{\"type\":\"object\",\"properties\":{\"subagent_type\":{\"type\":\"string\"},\"description\":{\"type\":"
    "\"string\",\"description\":\"The task in 3-5 words: this is what the human sees.\"},\"prompt\":{\"type\":"
    "\"string\",\"description\":\"The task in full: the subagent does not see the conversation.\"},\"background\":"
    "{\"type\":\"boolean\"}},\"required\":[\"description\",\"prompt\"]}";
static_assert(TASK_TOOL_SCHEMA.size() == 339);

inline constexpr std::string_view TEXT_COUNCIL_IN_SESSION = "the `council` type sits in the session's process, not as a child";

struct TaskChildPlan {
    TaskCommand command;
    std::optional<std::string> stdin_text;
};
using TaskPlan = std::variant<TaskChildPlan, CouncilSeating>;

std::expected<TaskPlan, std::string> task_plan_build(TaskToolContext& context, std::string_view arguments);
// Keeps in the crew record the model the child of call `id` is started on, for the front end.
void task_plan_model_note(TaskToolContext& context, std::string_view id, const TaskChildPlan& plan);

// The effort a child is handed for a type's effort and the session's.
EffortChoice task_effort_choice(const std::optional<std::string>& type_effort,
                                std::optional<ai::EffortLevel> session_effort);

} // namespace quarnel::session
