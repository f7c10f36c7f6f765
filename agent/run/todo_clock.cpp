// agent/run/todo_clock.cpp: the todo list's clocks around a run.
#include "agent/run/todo_clock.h"

namespace quarnel::agent {

namespace {

// The pointer leads into `list.steps`, so it holds only while the lock is held and the vector is
// not resized.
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
    // Without this check a negative difference would wrap to a huge unsigned number in the cast
    // below.
    if (from > to)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void todo_stamp_active_start(TodoList& list, TodoInstant now)
{
    const std::lock_guard hold(list.lock);
    list.last_activity = now;
    // A step whose clock already runs keeps its start; overwriting it would lose the time since
    // then.
    if (TodoStep* step = first_in_progress(list); step && !step->started)
        step->started = now;
}

void todo_add_turn_usage(TodoList& list, const ai::Usage& usage)
{
    const std::lock_guard hold(list.lock);
    if (TodoStep* step = first_in_progress(list))
        ai::usage_add(step->usage, usage);
    else if (list.last_activity && !list.steps.empty())
        ai::usage_add(list.pending_usage, usage);
}

void todo_clock_stop(TodoList& list, TodoInstant now)
{
    const std::lock_guard hold(list.lock);
    // Done before `last_activity` is cleared. While a step is in progress the time belongs to that
    // step's own clock, so it is not added to the pending time as well.
    if (list.last_activity && !list.steps.empty() && first_in_progress(list) == nullptr)
        list.pending_ms = ai::saturating_add(list.pending_ms, todo_elapsed_ms(*list.last_activity, now));
    // Goes over every step, not just the first in progress. A step started at 10 s and stopped at
    // 12.5 s gains 2500 ms, and clearing `started` keeps a second stop from adding it again.
    for (TodoStep& step : list.steps)
        if (step.started) {
            step.spent_ms = ai::saturating_add(step.spent_ms, todo_elapsed_ms(*step.started, now));
            step.started.reset();
        }
    list.last_activity.reset();
}

void todo_clock_touch(TodoList& list, TodoInstant now)
{
    if (!list.last_activity)
        return;
    if (!list.steps.empty() && first_in_progress(list) == nullptr)
        list.pending_ms = ai::saturating_add(list.pending_ms, todo_elapsed_ms(*list.last_activity, now));
    // Moving the mark on keeps the span just added from being counted again by the next touch or
    // stop.
    list.last_activity = now;
}

void todo_snapshot_take(TodoList& list)
{
    list.snapshot.clear();
    for (const TodoStep& step : list.steps)
        list.snapshot.emplace_back(step.id, step.state);
}

void todo_charge(TodoList& list, TodoInstant now)
{
    if (!list.steps.empty())
        for (TodoStep& step : list.steps) {
            // A step that is now in progress gets a clock only while the run clock is set; one
            // that left that state with a clock running has its time banked and the clock cleared.
            if (step.state == TodoState::Doing) {
                if (!step.started && list.last_activity)
                    step.started = now;
            } else if (step.started) {
                step.spent_ms = ai::saturating_add(step.spent_ms, todo_elapsed_ms(*step.started, now));
                step.started.reset();
            }
        }
    // Looks up the state a step had before the edit; no value means the step is new since the
    // snapshot.
    const auto before = [&](uint32_t id) -> std::optional<TodoState> {
        for (const auto& [seen, state] : list.snapshot)
            if (seen == id)
                return state;
        return std::nullopt;
    };
    // A step that was doing collected its own usage while it ran; one already done has its share.
    std::vector<TodoStep*> newly_done;
    for (TodoStep& step : list.steps) {
        if (step.state != TodoState::Done)
            continue;
        const std::optional<TodoState> was = before(step.id);
        if (!was || *was == TodoState::Todo || *was == TodoState::Blocked)
            newly_done.push_back(&step);
    }
    if (!newly_done.empty()) {
        const uint64_t k = newly_done.size();
        // The first step takes the remainder so that nothing is lost: 1000 ms over 3 steps gives
        // 334, 333 and 333. The division is sound because `k` is at least 1 here.
        const auto share = [&](uint64_t value, size_t index) { return value / k + (index == 0 ? value % k : 0); };
        for (size_t i = 0; i < newly_done.size(); ++i) {
            TodoStep& step = *newly_done[i];
            step.spent_ms = ai::saturating_add(step.spent_ms, share(list.pending_ms, i));
            ai::Usage part;
            part.input = share(list.pending_usage.input, i);
            part.output = share(list.pending_usage.output, i);
            part.cache_read = share(list.pending_usage.cache_read, i);
            part.cache_write = share(list.pending_usage.cache_write, i);
            ai::usage_add(step.usage, part);
        }
    }
    // Steps are matched by id, so rewording or reordering alone keeps the pending amounts. Any
    // added, removed or changed step clears them, even when none became done, so that the same
    // amounts are not handed out twice.
    bool unchanged = list.snapshot.size() == list.steps.size();
    for (size_t i = 0; unchanged && i < list.steps.size(); ++i) {
        const std::optional<TodoState> was = before(list.steps[i].id);
        unchanged = was && *was == list.steps[i].state;
    }
    if (!unchanged) {
        list.pending_usage = {};
        list.pending_ms = 0;
    }
}

} // namespace quarnel::agent
