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
// not_started; doing, active, in_progress, in-progress; done, complete, completed; blocked, waiting, on_hold.
// None for any other text.
std::optional<TodoState> todo_state_parse(std::string_view word);

// The longest step text, in characters.
inline constexpr size_t TODO_TEXT_MAX_CHARS = 200;
// Control characters dropped, each run of Unicode white space made one blank, none at either
// end, at most 200 characters.
std::string todo_text_normalize(std::string_view text);
// The start value when it is below 10000 and not in use, else the smallest of 1 to 9998 not in
// use, else 9999; the number joins `used` and the start value becomes one past it.
uint32_t todo_id_take(std::vector<uint32_t>& used, uint32_t& next_free);
// The start value a writer draws from: the larger of `next_id` and one past the largest number
// up to 9999 in `used` (1 when none), at least 1.
uint32_t todo_id_start(const std::vector<uint32_t>& used, uint32_t next_id);
// Repeated numbers removed, first occurrences kept in order.
void todo_after_dedupe(std::vector<uint32_t>& after);

// Every run of ASCII digits in the text, in order; a run past the u32 range gives its largest
// value. "3-5" gives 3 and 5 (no range).
std::vector<uint32_t> numbers_in_text(std::string_view text);
// "#1-#3, #5": consecutive runs of the numbers in the order given; a run of two is "#7, #8".
void todo_id_ranges(std::string& out, const std::vector<uint32_t>& ids);
// "«a», «b»".
void todo_quoted_texts(std::string& out, const std::vector<std::string>& texts);
// " (existing: #1-#3)", or " (the list is empty)".
void todo_existing_note(std::string& out, const std::vector<uint32_t>& ids);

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

// The numbers along the first loop of `after` links, the first repeated at the end (3, 5, 3);
// none when the waits form no loop. Numbers no step carries are passed over.
std::optional<std::vector<uint32_t>> todo_find_wait_loop(const std::vector<TodoStep>& steps);
// Both lists equal step by step, field by field.
bool todo_steps_equal(const std::vector<TodoStep>& a, const std::vector<TodoStep>& b);
// The numbers of the old list's open steps that no step of the new list carries, in old order.
std::vector<uint32_t> todo_dropped_open(const std::vector<TodoStep>& before, const std::vector<TodoStep>& after);

} // namespace quarnel::agent
