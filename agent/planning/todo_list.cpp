#include "agent/planning/todo_list.h"

namespace quarnel::agent {

std::vector<TodoStep> todo_list_snapshot(TodoList& list)
{
    std::lock_guard guard(list.lock);
    return list.steps;
}

void todo_list_install(TodoList& list, std::vector<TodoStep> steps)
{
    std::lock_guard guard(list.lock);
    list.steps = std::move(steps);
    list.person_marks.assign(list.steps.size(), 0);
    list.person_edits.clear();
    list.person_changed = false;
    list.show_list = !list.steps.empty();
}

} // namespace quarnel::agent
