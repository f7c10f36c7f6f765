#include "agent/sessions/spend/audit_todo.h"

#include <algorithm>
#include <mutex>

namespace quarnel::agent {

namespace {

const TodoStep* audit_todo_match(const std::vector<TodoStep>& list, const TodoItem& step)
{
    // A number that is not in the list gives no match; the text is tried only for steps sent
    // without a number.
    if (step.id) {
        const auto at = std::ranges::find(list, *step.id, &TodoStep::id);
        return at == list.end() ? nullptr : &*at;
    }
    if (list.empty())
        return nullptr;
    const auto at = std::ranges::find(list, step.text, &TodoStep::text);
    return at == list.end() ? nullptr : &*at;
}

} // namespace

AuditTodoCounts audit_todo_count(const std::vector<TodoStep>& list, const std::vector<TodoItem>& sent)
{
    AuditTodoCounts counts;
    bool text_changed = false;
    for (const TodoItem& step : sent) {
        ++counts.steps_sent;
        if (step.text.empty())
            ++counts.textless_steps;
        const TodoStep* match = audit_todo_match(list, step);
        if (!match || (!step.text.empty() && step.text != match->text))
            text_changed = true;
        // Only a match by number can get here, since a match by text has equal text.
        if (match && match->state == TodoState::Done && !match->by && !step.text.empty() && step.text != match->text &&
            step.state && *step.state != TodoState::Done)
            ++counts.reused_numbers;
    }
    counts.state_only = !text_changed && !list.empty();
    return counts;
}

void todo_list_replace_steps(TodoList& list, std::vector<TodoStep> steps, TodoInstant now)
{
    const std::lock_guard guard(list.lock);
    uint32_t largest = 0;
    for (TodoStep& step : steps) {
        if (list.last_activity && step.state == TodoState::Doing)
            step.started = now;
        else
            step.started.reset();
        largest = std::max(largest, step.id);
    }
    list.pending_usage = {};
    list.person_marks.assign(steps.size(), 0);
    list.person_edits.clear();
    list.snapshot.clear();
    list.number_epochs.clear();
    list.pending_ms = 0;
    list.person_changed = false;
    list.show_list = false;
    // Worked out before the move below takes the steps away. Numbers 1, 4 and 2 give 5.
    list.next_id = steps.empty() ? 0 : largest + 1;
    list.steps = std::move(steps);
    ++list.revision;
}

} // namespace quarnel::agent
