// agent/planning/todo_apply.h: the model's `todo` call applied to the session's list: its entries
// matched to the steps by number or words, the person's changes kept, waits checked, one step
// doing at a time, time and tokens charged, and the one line that tells the model what came of
// it. The caller holds the list's lock.
#pragma once

#include "agent/planning/todo_form.h"
#include "agent/run/todo_clock.h"

#include <expected>
#include <string>
#include <vector>

namespace quarnel::agent {

// The reply for the model ("ok: 3 steps, doing #2 «…»"), or the error text with the steps, the
// person's change records, `next_id`, `revision` and `number_epochs` as they were.
std::expected<std::string, std::string> todo_apply(TodoList& list, std::vector<TodoItem> items, TodoInstant now);

} // namespace quarnel::agent
