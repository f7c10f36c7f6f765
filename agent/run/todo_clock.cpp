// agent/run/todo_clock.cpp: the todo list's clocks around a run.
#include "agent/run/todo_clock.h"

namespace quarnel::agent {

namespace {

TodoStep* first_in_progress(TodoList& list)
{
    for (TodoStep& step : list.steps)
        if (step.state == TodoState::Doing)
            return &step;
    return nullptr;
}

} // namespace

uint64_t todo_elapsed_ms(TodoInstant from, TodoInstant to)
{
    if (from > to)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void todo_stamp_active_start(TodoList& list, TodoInstant now)
{
    const std::lock_guard hold(list.lock);
    list.run_started = now;
    if (TodoStep* step = first_in_progress(list); step && !step->started)
        step->started = now;
}

void todo_add_usage(TodoList& list, const ai::Usage& usage)
{
    const std::lock_guard hold(list.lock);
    if (TodoStep* step = first_in_progress(list))
        ai::usage_add(step->usage, usage);
    else if (list.run_started && !list.steps.empty())
        ai::usage_add(list.usage, usage);
}

void todo_stop_clocks(TodoList& list, TodoInstant now)
{
    const std::lock_guard hold(list.lock);
    if (list.run_started && !list.steps.empty() && first_in_progress(list) == nullptr)
        list.spent_ms = ai::saturating_add(list.spent_ms, todo_elapsed_ms(*list.run_started, now));
    for (TodoStep& step : list.steps)
        if (step.started) {
            step.spent_ms = ai::saturating_add(step.spent_ms, todo_elapsed_ms(*step.started, now));
            step.started.reset();
        }
    list.run_started.reset();
}

} // namespace quarnel::agent
