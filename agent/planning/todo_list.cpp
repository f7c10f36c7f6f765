#include "agent/planning/todo_list.h"

namespace quarnel::agent {

std::vector<TodoStep> todo_list_snapshot(TodoList& list)
{
    std::lock_guard guard(list.lock);
    return list.steps;
}

} // namespace quarnel::agent
