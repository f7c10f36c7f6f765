// agent/sessions/spend/audit_todo.h: how a session used the todo tool, for the journal audit:
// the steps each call sent (as the todo tool reads them) counted against the list as the model
// had left it (steps sent, text-less steps, reused numbers, state-only calls), and a journaled
// snapshot replayed into the list. The caller's thread; the list's lock is taken inside.
#pragma once

#include "agent/planning/todo_form.h"
#include "agent/planning/todo_step.h"
#include "agent/run/todo_clock.h"

#include <cstdint>
#include <vector>

namespace quarnel::agent {

struct AuditTodoCounts {
    uint64_t steps_sent = 0;
    uint64_t textless_steps = 0;
    uint64_t reused_numbers = 0;
    bool state_only = false; // the call changed no text, and the list had steps before it
    bool operator==(const AuditTodoCounts&) const = default;
};

// One call's steps against the list: each is matched by its number, else by the same text.
AuditTodoCounts audit_todo_count(const std::vector<TodoStep>& list, const std::vector<TodoItem>& sent);

// A journaled snapshot in place of the list's steps: the clocks of the steps in progress start at
// `now` when the list's clock runs (every other step loses its start), the bookkeeping beside the
// steps starts afresh, the next number follows the largest, and the revision moves on.
void todo_list_replace_steps(TodoList& list, std::vector<TodoStep> steps, TodoInstant now);

} // namespace quarnel::agent
