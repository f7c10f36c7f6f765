// agent/tasks/task_event.h: a parent's reading of one event line of a task child; plain value,
// made on a reader thread and moved to the task runner or the terminal UI.
#pragma once

#include "agent/progress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::agent {

struct TaskText { std::string text; bool operator==(const TaskText&) const = default; };
struct TaskError { std::string message; bool operator==(const TaskError&) const = default; };
// A child's permission check that needs an answer from the parent.
struct TaskQuestion {
    uint64_t ask = 0;
    std::string tool;
    std::optional<std::string> id;
    std::optional<std::string> summary;
    std::optional<std::string> args;
    std::optional<std::string> rule;
    std::optional<std::string> why;
    bool once = false;
    std::optional<uint8_t> domain; // index in CHECKER_DOMAINS, from the gloss
    std::optional<std::string> scratch;
    bool operator==(const TaskQuestion&) const = default;
};
struct TaskTodo { std::vector<TodoStep> items; bool operator==(const TaskTodo&) const = default; };
// The end of a task's output.
struct TaskFinished { bool operator==(const TaskFinished&) const = default; };

// Either one of the run's progress events (thinking, tool start and done, step end, budget,
// nested, permission, check, retry, signature, outcome) or one of the task's own lines.
using TaskEvent = std::variant<ProgressEvent, TaskText, TaskError, TaskQuestion, TaskTodo, TaskFinished>;

} // namespace quarnel::agent
