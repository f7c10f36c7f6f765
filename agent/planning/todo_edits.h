// agent/planning/todo_edits.h: the person's hand edits of a session's shared todo list (add a
// step, set its state or its waits, remove it, clear the list), checked and applied under the
// list's lock, with the marks that tell the model what the person did. Any thread.
#pragma once

#include "agent/run/todo_clock.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

// The marks of a step's `person_marks` byte.
inline constexpr uint8_t TODO_MARK_ADDED = 0x01;
inline constexpr uint8_t TODO_MARK_DONE = 0x02;
inline constexpr uint8_t TODO_MARK_NOT_DONE = 0x04;
inline constexpr uint8_t TODO_MARK_DOING = 0x08;
inline constexpr uint8_t TODO_MARK_REWORDED = 0x10;
inline constexpr uint8_t TODO_MARK_WAITS = 0x20;
inline constexpr uint8_t TODO_MARK_BLOCKED = 0x40;
inline constexpr uint8_t TODO_MARK_UNBLOCKED = 0x80;

// A step is named by its index in `steps` (0 first), never by its id.
struct TodoInsert {
    size_t index = 0; // past the end appends
    std::string text;
};
struct TodoSetText {
    size_t index = 0;
    std::string text;
};
struct TodoSetState {
    size_t index = 0;
    TodoState state = TodoState::Todo;
};
struct TodoSetWaits {
    size_t index = 0;
    std::vector<uint32_t> after; // step ids
};
struct TodoBlock {
    size_t index = 0;
    std::string reason; // empty: the text stays as it is
};
struct TodoUnblock {
    size_t index = 0;
};
struct TodoRemove {
    size_t index = 0;
};
struct TodoMove {
    size_t index = 0;
    bool up = false; // swap with the step above, else with the one below
};
struct TodoClear {};
using TodoEdit = std::variant<TodoInsert, TodoSetText, TodoSetState, TodoSetWaits, TodoBlock, TodoUnblock, TodoRemove,
                              TodoMove, TodoClear>;

// New words for a step, recorded as the person's rewording when they differ; with the lock held.
std::optional<std::string> todo_set_text(TodoList& list, size_t index, std::string_view text);
// The text before its first " (blocked: ": whole when it has none, empty when it begins with it.
std::string_view todo_text_without_blocked(std::string_view text);
// Removes a step with the steps folded under it, each recorded as removed (those under it
// first); with the lock held.
std::optional<std::string> todo_remove_step(TodoList& list, size_t index);

// Applies one edit under the list's lock; none on success, else one of "a step needs words",
// "50 steps at most", "there is no such step", "a step cannot wait for itself", "that makes a
// loop of waits" (nothing changed then).
std::optional<std::string> todo_apply_edit(TodoList& list, TodoEdit edit);

// The step numbers listed after `/todo after N`: numbers of ASCII digits (an optional leading
// `#` or `+`), separated by white space or commas; none when any word is no number.
std::optional<std::vector<uint32_t>> todo_step_numbers_parse(std::string_view text);

} // namespace quarnel::agent
