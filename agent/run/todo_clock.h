// agent/run/todo_clock.h: a session's todo list as the agent loop and its run wrappers share
// it (steps, the run clock and the list's own time and usage) and the clock operations around one
// run; the list is shared by the loop, the tools and the front end behind its own mutex.
#pragma once

#include "ai/usage.h"
#include "agent/planning/todo_step.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

using TodoInstant = std::chrono::steady_clock::time_point;

// What the person did to a step by hand, for the note the model reads: the words replaced, or
// the text of a step removed.
struct TodoPersonEdit {
    enum class Kind : uint8_t { Reworded, Removed };
    std::string text;
    uint32_t id = 0;
    Kind kind = Kind::Reworded;
    bool operator==(const TodoPersonEdit&) const = default;
};

struct TodoList {
    std::mutex lock;
    std::vector<TodoStep> steps; // at most 50, in order
    std::optional<TodoInstant> run_started; // none: the run clock is stopped
    uint64_t spent_ms = 0;                   // the list's own time, outside any step
    ai::Usage usage;                         // the list's own usage, outside any step
    uint64_t generation = 0;                 // moves on when a session starts the list afresh
    // The person's edits since the model was last told (agent/planning/todo_edits.h): a mark
    // byte per step, in the order of `steps`, and the texts they replaced or removed.
    std::vector<uint8_t> person_marks;
    std::vector<TodoPersonEdit> person_edits;
    bool person_changed = false;
    uint32_t next_id = 1;  // where the next step's id is drawn from
    uint64_t revision = 0; // moves on with every change, the model's `todo` or the person's edit
};

// Whole milliseconds from `from` to `to`; 0 when `from` lies after `to`.
uint64_t todo_elapsed_ms(TodoInstant from, TodoInstant to);

// Starts the run clock at `now` and the clock of the first step in progress when it has none.
void todo_stamp_active_start(TodoList& list, TodoInstant now);

// Adds an exchange's usage to the first step in progress, else (run clock running and steps
// present) to the list's own usage.
void todo_add_usage(TodoList& list, const ai::Usage& usage);

// Stops every running clock at `now`, adding the time each ran; the list's own time grows only
// while steps exist and none is in progress.
void todo_stop_clocks(TodoList& list, TodoInstant now);

} // namespace quarnel::agent
