// agent/planning/todo_step.h: one step of a session's todo list and its states; plain values,
// any thread (the list that holds them is shared under its own lock).
#pragma once

#include "ai/effort.h"
#include "ai/usage.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// An open step is Todo or Doing.
enum class TodoState : uint8_t { Todo = 0, Doing = 1, Done = 2, Blocked = 3 };

// "todo", "doing", "done", "blocked": the words the journal writes and the model's form offers.
std::string_view todo_state_word(TodoState state);
// The state a word names, white space around it and ASCII case ignored: todo, pending,
// not_started; doing, active, in_progress; done, complete, completed; blocked, waiting, on_hold.
// None for any other text.
std::optional<TodoState> todo_state_parse(std::string_view word);

// The longest step text, in characters.
inline constexpr size_t TODO_TEXT_MAX_CHARS = 200;
// Control characters dropped, each run of Unicode white space made one blank, none at either
// end, at most 200 characters.
std::string todo_text_clean(std::string_view text);
// The next free step number while it is below 10000 (advancing it), else the smallest of 1 to
// 9998 not used, else 9999; the number joins `used`.
uint32_t todo_id_allocate(std::vector<uint32_t>& used, uint32_t& next_free);
// Repeated numbers removed, first occurrences kept in order.
void todo_after_dedup(std::vector<uint32_t>& after);

// The field names are the keys under which the journal writes a step.
struct TodoStep {
    ai::Usage usage;                       // tokens spent on the step
    std::string text;                      // at most 200 characters
    std::vector<uint32_t> after;           // steps this one waits for, in order, no repeats
    std::optional<std::string> kind;
    std::optional<std::string> agent;
    std::optional<std::string> model;
    // When the current Doing period began (monotonic); not journaled.
    std::optional<std::chrono::steady_clock::time_point> started;
    uint64_t spent_ms = 0;                 // summed over the step's Doing periods
    uint32_t id = 0;                       // 1 to 9999, unique in the list
    uint32_t under = 0;                    // the heading step it is folded under; 0 for none
    bool by = false;                       // true: the person added or edited it
    TodoState state = TodoState::Todo;
    std::optional<ai::EffortLevel> effort;
    bool operator==(const TodoStep&) const = default;
};

} // namespace quarnel::agent
