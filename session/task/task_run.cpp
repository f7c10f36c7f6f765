/*
 * Starts one subagent and drives it to its end on the calling thread. The driver feeds the queue;
 * the loop applies each event to the state, which passes on to the sink what is due. The watchdog
 * runs after a wait that timed out as well as after an item, so a silent run can still be stopped.
 * A command that could not start skips the loop and gives no outcome event.
 */
#include "session/task/task_run.h"

#include "session/task/task_driver.h"
#include "session/task/task_outcome.h"

namespace quarnel::session {

agent::TaskOutcome task_run_to_end(TaskCommand command, std::optional<std::string> stdin_text,
                                   const TaskStopProbe& stop, const TaskRunSink& sink, const TaskTimeLimit& time_limit,
                                   const std::function<std::vector<std::string>()>& letters)
{
    auto queue = std::make_shared<TaskEventQueue>();
    std::vector<TaskState> states;
    states.push_back(task_driver_start(std::move(command), 0, std::move(stdin_text), queue));
    const TaskEventSink forward = [&](size_t, const agent::TaskEvent& event) {
        if (sink)
            sink(event);
    };
    const TaskCancelCheck cancelled = [&](size_t) { return stop && stop(); };
    TaskState& state = states.front();
    while (task_running(state)) {
        TaskQueueItem item;
        const TaskEventQueue::Recv got = queue->recv(item, std::chrono::milliseconds(100));
        if (got == TaskEventQueue::Recv::Disconnected) {
            // No producer is left to send the end item, so the run ends here and held-back text
            // gets its last chance to go out.
            state.done = true;
            task_answer_flush(state, 0, forward);
            break;
        }
        if (got == TaskEventQueue::Recv::Item) {
            if (item.answer_line) {
                task_answer_deliver(state, *item.answer_line);
            } else if (!item.event) {
                state.done = true;
                task_answer_flush(state, 0, forward);
            } else {
                task_event_apply(state, std::move(*item.event), 0, forward);
            }
        }
        task_watchdog_tick(states, cancelled, time_limit ? time_limit() : TASK_RUN_TIME_LIMIT_S, forward);
        if (letters)
            task_deliver_letters(states, [&](size_t) { return letters(); }, 0, forward);
    }
    // From here a late sender is refused, so nothing gathers in a queue that is no longer read.
    queue->close();
    const bool ran = state.way != TaskWay::Ended;
    agent::TaskOutcome outcome = task_outcome_final(state);
    if (ran && sink)
        sink(task_outcome_event(outcome, std::string()));
    return outcome;
}

} // namespace quarnel::session
