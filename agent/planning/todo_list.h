// agent/planning/todo_list.h: reading a session's shared todo list as a whole; any thread (the list's
// own mutex is taken).
#pragma once

#include "agent/run/todo_clock.h"
#include "agent/planning/todo_step.h"

#include <cstdint>
#include <vector>

namespace quarnel::agent {

// A copy of the steps taken under the list's lock.
std::vector<TodoStep> todo_list_snapshot(TodoList& list);

// A stored list installed whole (a resumed session), under the list's lock: the person's marks
// reset, and the model is shown the list once at its next opportunity when it has steps.
void todo_list_install(TodoList& list, std::vector<TodoStep> steps);

// The list's fingerprint: FNV-1a 64 over each step's number (four bytes, least significant
// first) and state word, then the step count's four low bytes.
uint64_t todo_signature(const std::vector<TodoStep>& steps);

} // namespace quarnel::agent
