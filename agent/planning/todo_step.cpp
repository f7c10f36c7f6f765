#include "agent/planning/todo_step.h"

namespace quarnel::agent {

std::string_view todo_state_word(TodoState state)
{
    switch (state) {
    case TodoState::Todo: return "todo";
    case TodoState::Doing: return "doing";
    case TodoState::Done: return "done";
    case TodoState::Blocked: return "blocked";
    }
    return "todo";
}

std::optional<TodoState> todo_state_parse(std::string_view word)
{
    for (const TodoState state : {TodoState::Todo, TodoState::Doing, TodoState::Done, TodoState::Blocked})
        if (word == todo_state_word(state))
            return state;
    return std::nullopt;
}

} // namespace quarnel::agent
