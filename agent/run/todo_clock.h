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
#include <utility>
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
    ai::Usage pending_usage;     // gathered while the clock runs, steps exist and none is doing
    std::vector<TodoStep> steps; // in order
    // The person's edits since the model was last told (agent/planning/todo_edits.h): a mark
    // byte per step, in the order of `steps`, and the texts they replaced or removed.
    std::vector<uint8_t> person_marks;
    std::vector<TodoPersonEdit> person_edits;
    // The id and state of every step, taken at the start of every edit and rewrite; read by
    // `todo_charge` to tell which steps became done.
    std::vector<std::pair<uint32_t, TodoState>> snapshot;
    // For each number the model chose itself, the epoch in which it last did so.
    std::vector<std::pair<uint32_t, uint32_t>> number_epochs;
    // The list's clock: set when a turn starts, moved to the present by every edit and rewrite
    // while set, cleared when the turn ends.
    std::optional<TodoInstant> last_activity;
    uint64_t pending_ms = 0;  // the clock's time while steps existed and none was doing
    uint32_t next_id = 0;     // where the next step's number is drawn from
    uint64_t revision = 0;    // moves on with every change of the steps
    uint32_t epoch = 0;       // moves on when the list starts afresh or the model picks numbers
    uint32_t fresh_epoch = 0; // the epoch of the last fresh start or clearing
    bool person_changed = false; // the person changed the list since the model last saw it
    bool show_list = false;      // installed whole (on resume): shown to the model whole once
};

// Whole milliseconds from `from` to `to`; 0 when `from` lies after `to`.
uint64_t todo_elapsed_ms(TodoInstant from, TodoInstant to);

// Starts the run clock at `now` and the clock of the first step in progress when it has none.
void todo_stamp_active_start(TodoList& list, TodoInstant now);

// Adds an exchange's usage to the first step in progress, else (clock running and steps present)
// to the pending usage; otherwise it is dropped.
void todo_add_turn_usage(TodoList& list, const ai::Usage& usage);

// Stops every running clock at `now`, adding the time each ran; the pending time grows only
// while steps exist and none is in progress.
void todo_clock_stop(TodoList& list, TodoInstant now);

// After an edit or a rewrite, with the list's lock held: settles the steps' doing time and hands
// the pending usage and time to the steps that became done since `snapshot` was taken.
void todo_charge(TodoList& list, TodoInstant now);
// Moves the running clock to `now`, adding its time to `pending_ms` while steps exist and none
// is doing; with the lock held.
void todo_clock_touch(TodoList& list, TodoInstant now);
// `snapshot` retaken from the steps; with the lock held.
void todo_snapshot_take(TodoList& list);

} // namespace quarnel::agent
