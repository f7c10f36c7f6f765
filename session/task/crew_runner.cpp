/*
 * Runs subagent tasks that go on after their call was answered. task_queue_background turns calls
 * into pending jobs and immediate answers, crew_launch_ready starts jobs as lanes come free, and
 * crew_thread_run reads the event queue until no task runs and no job waits, handing each result
 * to the crew. A runner has no lock of its own: the calling thread fills it, then
 * crew_thread_start moves it into its own thread. The lane counter belongs to the whole crew, so
 * lanes_held has to match what this runner took from it.
 */
#include "session/task/crew_runner.h"

#include "json/text.h"
#include "session/task/task_driver.h"
#include "session/task/task_outcome.h"
#include "session/task/task_plan.h"
#include "platform/thread_name.h"

#include <thread>

namespace quarnel::session {

namespace {

uint32_t crew_running_count(const CrewRunner& runner)
{
    uint32_t running = 0;
    for (const TaskState& state : runner.states)
        if (task_running(state))
            ++running;
    return running;
}

// Gives back the lanes held beyond the running tasks: with 3 held and 1 running, 2 return to the
// shared counter and 1 stays. It never takes a lane, even when more tasks run than lanes are held.
uint32_t crew_lanes_settle(CrewRunner& runner, Crew& crew)
{
    const uint32_t running = crew_running_count(runner);
    if (running >= runner.lanes_held)
        return 0;
    const uint32_t given = runner.lanes_held - running;
    crew_lanes_give_back(*crew.running_lanes, given);
    runner.lanes_held = running;
    return given;
}

std::string crew_stop_text(std::string text) { return text == "cancelled" ? std::string(TEXT_TASK_STOPPED) : text; }

} // namespace

// Gives exactly one answer per call, in call order, so a caller that passes a single call may take
// front(). A stopped call, a failed plan and a council call get an error and leave no job. Nothing
// starts here; jobs wait for crew_launch_ready.
std::vector<agent::TaskToolResult> task_queue_background(TaskToolContext& context,
                                                         const std::vector<std::pair<std::string, std::string>>& calls,
                                                         CrewRunner& runner)
{
    std::vector<agent::TaskToolResult> answers;
    for (const auto& [id, arguments] : calls) {
        if (context.crew && crew_is_stopped(*context.crew, id)) {
            answers.push_back(std::unexpected(std::string(TEXT_TASK_STOPPED)));
            continue;
        }
        std::expected<TaskPlan, std::string> plan = task_plan_build(context, arguments);
        if (!plan) {
            answers.push_back(std::unexpected(std::move(plan.error())));
            continue;
        }
        auto* child = std::get_if<TaskChildPlan>(&*plan);
        if (!child) {
            answers.push_back(std::unexpected(std::string(TEXT_COUNCIL_IN_SESSION)));
            continue;
        }
        task_plan_model_note(context, id, *child);
        const std::string description = json::json_object_get_string(arguments, "description").value_or("");
        answers.push_back(crew_register_background(*context.crew, id, description));
        runner.pending.push_back({id, std::move(child->command), std::move(child->stdin_text)});
    }
    return answers;
}

uint32_t crew_launch_ready(CrewRunner& runner, Crew& crew)
{
    // When the background is to stop, waiting jobs end as failed before any lane is taken, so none
    // of them starts. Running tasks are left to the cancel check in crew_thread_run.
    if (crew.stop_background.load()) {
        for (const CrewJob& job : runner.pending)
            crew_task_finished(crew, job.id, true, TEXT_TASK_STOPPED);
        runner.pending.clear();
    }
    uint32_t given = crew_lanes_settle(runner, crew);
    while (!runner.pending.empty()) {
        // The lane is taken before the job leaves the queue: with none free, the job keeps its
        // place at the front for the next call.
        if (!crew_lane_take(*crew.running_lanes, crew.lanes.load()))
            break;
        ++runner.lanes_held;
        CrewJob job = std::move(runner.pending.front());
        runner.pending.pop_front();
        // A job stopped while it waited has already cost a lane, as has one that fails to start.
        // Neither adds a state, so the settle after the loop returns their lanes.
        if (crew_is_stopped(crew, job.id)) {
            crew_task_finished(crew, job.id, true, TEXT_TASK_STOPPED);
            continue;
        }
        // The index given to the driver must be the position the state will have in `states`,
        // because queue items carry it back. A failed start adds nothing, so the next job uses the
        // same index; `states` and `ids` have to grow together.
        TaskState state =
            task_driver_start(std::move(job.command), runner.states.size(), std::move(job.stdin_text), runner.queue);
        if (state.way == TaskWay::Ended) {
            crew_task_finished(crew, job.id, true, state.ended_text);
            continue;
        }
        runner.states.push_back(std::move(state));
        runner.ids.push_back(std::move(job.id));
    }
    given += crew_lanes_settle(runner, crew);
    return given;
}

void crew_runner_release(CrewRunner& runner, Crew& crew)
{
    crew_lanes_give_back(*crew.running_lanes, runner.lanes_held);
    runner.lanes_held = 0;
}

void crew_thread_run(CrewRunner& runner, Crew& crew)
{
    const TaskEventSink forward = [&](size_t index, const agent::TaskEvent& event) {
        if (index < runner.ids.size())
            crew_emit(crew, CrewNotice{runner.ids[index], event, {}, false});
    };
    const TaskCancelCheck cancelled = [&](size_t index) {
        return crew.stop_background.load() || (index < runner.ids.size() && crew_is_stopped(crew, runner.ids[index]));
    };
    const TaskLetterSource letters = [&](size_t index) {
        return index < runner.ids.size() ? crew_take_messages(crew, runner.ids[index]) : std::vector<std::string>{};
    };
    std::vector<bool> delivered;
    while (true) {
        crew_launch_ready(runner, crew);
        delivered.resize(runner.states.size(), false);
        bool running = crew_running_count(runner) > 0;
        if (!running && runner.pending.empty()) {
            // Every task is done: what is not delivered yet is delivered below, then the loop ends.
        } else {
            TaskQueueItem item;
            // The wait is cut at 100 ms because a lane freed by another runner posts nothing to
            // this queue; pending jobs are only retried when the loop comes round.
            const TaskEventQueue::Recv got = runner.queue->recv(item, std::chrono::milliseconds(100));
            // Items for a task that no longer runs are dropped. An item with neither an answer
            // line nor an event marks the end of its task.
            if (got == TaskEventQueue::Recv::Item && item.index < runner.states.size() &&
                task_running(runner.states[item.index])) {
                TaskState& state = runner.states[item.index];
                if (item.answer_line) {
                    task_answer_deliver(state, *item.answer_line);
                } else if (!item.event) {
                    state.done = true;
                    task_answer_flush(state, item.index, forward);
                } else {
                    task_event_apply(state, std::move(*item.event), item.index, forward);
                }
            } else if (got == TaskEventQueue::Recv::Disconnected) {
                // With the producers gone no end item can arrive, so the running tasks are marked
                // done here and delivered below.
                for (TaskState& state : runner.states)
                    if (task_running(state))
                        state.done = true;
            }
            task_watchdog_tick(runner.states, cancelled, crew.time_limit_secs.load(), forward);
            task_deliver_letters(runner.states, letters, 0, forward);
        }
        for (size_t i = 0; i < runner.states.size(); ++i) {
            TaskState& state = runner.states[i];
            // Placeholder states from a hand-off have the way Ended and an empty id; they are
            // skipped here so that no end is reported for them.
            if (delivered[i] || state.way == TaskWay::Ended || !state.done)
                continue;
            delivered[i] = true;
            // The outcome has to be read before the state is overwritten at the end of this block.
            const agent::TaskOutcome outcome = task_outcome_final(state);
            forward(i, task_outcome_event(outcome, runner.ids[i]));
            const agent::TaskToolResult answer = agent::task_outcome_render(outcome);
            if (answer)
                crew_task_finished(crew, runner.ids[i], false, *answer);
            else
                crew_task_finished(crew, runner.ids[i], true, crew_stop_text(answer.error()));
            // The finished state no longer counts as running.
            state = task_state_ended("finished");
        }
        if (crew_running_count(runner) == 0 && runner.pending.empty())
            break;
    }
    runner.queue->close();
    crew_runner_release(runner, crew);
}

void crew_thread_start(std::unique_ptr<CrewRunner> runner, std::shared_ptr<Crew> crew)
{
    // A runner without work can still hold lanes, as after a hand-off in which every task had
    // already ended, so they are returned before it is dropped.
    if (!runner || !crew || (crew_running_count(*runner) == 0 && runner->pending.empty())) {
        if (runner && crew)
            crew_runner_release(*runner, *crew);
        return;
    }
    // Counted before the thread exists, so the count cannot read zero while the runner is on its
    // way. The thread destroys the runner before it lowers the count, and its own shared_ptr keeps
    // the crew alive although it is detached.
    ++crew->crew_threads;
    try {
        std::thread([runner = std::move(runner), crew]() mutable {
            platform::set_current_thread_name("quarnel-crew");
            crew_thread_run(*runner, *crew);
            runner.reset();
            --crew->crew_threads;
        }).detach();
    } catch (const std::system_error&) {
        --crew->crew_threads;
    }
}

} // namespace quarnel::session
