/*
 * Runs one batch of `task` calls and returns an answer for each, in call order. task_batch_run
 * works in steps: council calls run one by one on the calling thread, background calls go to a
 * runner, the rest run in the foreground, and the non-council answers then pass through the
 * advisor's failure handling. The foreground loop launches calls as lanes allow and reads one
 * event queue; if the person lets the batch go, its states, queue and lanes move to a crew runner.
 * Index maps tie sub-batches back to the caller's calls.
 */
#include "session/task/task_batch.h"

#include "agent/run/task_call.h"
#include "json/reader.h"
#include "json/text.h"
#include "session/task/advisor.h"
#include "session/task/task_driver.h"
#include "session/task/task_host.h"
#include "session/task/task_outcome.h"
#include "session/task/task_plan.h"

namespace quarnel::session {

namespace {

using Slots = std::vector<std::optional<agent::TaskToolResult>>;

// `ids` may be shorter than `calls`; a call without an id is handled under an empty one.
std::string batch_id_at(const std::vector<std::string>& ids, size_t index)
{
    return index < ids.size() ? ids[index] : std::string();
}

// Every slot yields an answer, so the result has as many entries as there were calls. A slot
// nobody filled and a bare "cancelled" error both become the stop text.
std::vector<agent::TaskToolResult> batch_slots_fill(Slots slots)
{
    std::vector<agent::TaskToolResult> out;
    for (std::optional<agent::TaskToolResult>& slot : slots) {
        if (!slot)
            out.push_back(std::unexpected(std::string(TEXT_TASK_STOPPED)));
        else if (!*slot && slot->error() == "cancelled")
            out.push_back(std::unexpected(std::string(TEXT_TASK_STOPPED)));
        else
            out.push_back(std::move(*slot));
    }
    return out;
}

// The calls at `picked`, as a sub-batch with their ids and the caller's adapters.
struct SubBatch {
    // Position in the sub-batch to position in the list it was picked from: picking calls 1 and 3
    // gives {1, 3}.
    std::vector<size_t> map;
    std::vector<std::string> ids;
    std::vector<TaskCall> calls;
};

SubBatch batch_pick(const std::vector<std::string>& ids, const std::vector<TaskCall>& calls,
                    const std::function<bool(size_t)>& take)
{
    SubBatch sub;
    for (size_t i = 0; i < calls.size(); ++i)
        if (take(i)) {
            sub.map.push_back(i);
            sub.ids.push_back(batch_id_at(ids, i));
            sub.calls.push_back(calls[i]);
        }
    return sub;
}

// The returned check holds references to `cancelled` and `map`, so both must outlive it. It
// translates the sub-batch's index so that the caller is asked about its own call; an empty
// `cancelled` reads as not cancelled.
TaskCancelCheck subbatch_cancel_check(const TaskCancelCheck& cancelled, const std::vector<size_t>& map)
{
    return [&cancelled, &map](size_t index) {
        return cancelled && cancelled(index < map.size() ? map[index] : index);
    };
}

// Like the cancel check, this keeps references to both arguments. Events reach the caller's sink
// under the caller's index.
TaskEventSink subbatch_event_forward(const TaskEventSink& sink, const std::vector<size_t>& map)
{
    return [&sink, &map](size_t index, const agent::TaskEvent& event) {
        if (sink)
            sink(index < map.size() ? map[index] : index, event);
    };
}

// `states` has one entry per call, at the call's index, from the start. `next` is the first call
// not yet launched, and it only moves forward.
struct ForegroundBatch {
    std::vector<TaskState> states;
    std::shared_ptr<TaskEventQueue> queue = std::make_shared<TaskEventQueue>();
    uint32_t lanes_held = 0;
    size_t next = 0;
};

uint32_t foreground_running(const ForegroundBatch& batch)
{
    uint32_t running = 0;
    for (const TaskState& state : batch.states)
        if (task_running(state))
            ++running;
    return running;
}

// Must run whenever a task may have ended: lanes held beyond the running tasks are kept from other
// batches and runners of the session until they are given back here.
void foreground_lanes_settle(ForegroundBatch& batch, Crew& crew)
{
    const uint32_t running = foreground_running(batch);
    if (running < batch.lanes_held) {
        crew_lanes_give_back(*crew.running_lanes, batch.lanes_held - running);
        batch.lanes_held = running;
    }
}

// Launches calls in order from `next` and returns when no lane is free or the batch was let go;
// the foreground loop calls it again on each turn, so it resumes where it stopped. `states` must
// already have a place for every call.
void task_launch_ready(TaskToolContext& context, ForegroundBatch& batch, const std::vector<std::string>& ids,
                       const std::vector<TaskCall>& calls, const TaskCancelCheck& cancelled)
{
    Crew& crew = *context.crew;
    foreground_lanes_settle(batch, crew);
    while (batch.next < calls.size()) {
        // Calls not yet launched stay pending, and the foreground loop then passes them on through
        // foreground_hand_off.
        if (crew.background_requested.load())
            return;
        const size_t index = batch.next;
        // Checked before a lane is taken, so a cancelled call is ended even while every lane is in
        // use.
        if (cancelled && cancelled(index)) {
            batch.states[index] = task_state_ended("cancelled");
            ++batch.next;
            continue;
        }
        if (!crew_lane_take(*crew.running_lanes, crew.lanes.load()))
            return;
        ++batch.lanes_held;
        std::expected<TaskPlan, std::string> plan = task_plan_build(context, calls[index].second);
        if (!plan) {
            batch.states[index] = task_state_ended(std::move(plan.error()));
        } else if (auto* child = std::get_if<TaskChildPlan>(&*plan)) {
            task_plan_model_note(context, batch_id_at(ids, index), *child);
            batch.states[index] =
                task_driver_start(std::move(child->command), index, std::move(child->stdin_text), batch.queue);
        } else {
            batch.states[index] = task_state_ended(std::string(TEXT_COUNCIL_IN_SESSION));
        }
        // A call whose plan or start failed runs nothing, so its lane is returned at once and can
        // serve the next call in this same loop.
        foreground_lanes_settle(batch, crew);
        ++batch.next;
    }
}

// The let-go of a running batch: pending calls are queued, running tasks move with the batch's
// queue and lanes to a runner, ended ones are finished now.
void foreground_hand_off(TaskToolContext& context, ForegroundBatch& batch, const std::vector<std::string>& ids,
                         const std::vector<TaskCall>& calls, const TaskEventSink& sink, Slots& slots)
{
    auto runner = std::make_unique<CrewRunner>();
    runner->queue = batch.queue;
    for (size_t i = 0; i < batch.states.size(); ++i) {
        TaskState& state = batch.states[i];
        const std::string id = batch_id_at(ids, i);
        if (task_pending(state)) {
            // Passing one call at a time keeps its answer in its own slot; there is always one, so
            // front() is valid. The job itself starts later, on the runner's thread.
            slots[i] = std::move(task_queue_background(context, {{id, calls[i].second}}, *runner).front());
        } else if (task_running(state)) {
            const std::string description = json::json_object_get_string(calls[i].second, "description").value_or("");
            slots[i] = crew_register_background(*context.crew, id, description);
            // The runner's states keep their batch indexes: the readers post under them.
            while (runner->states.size() < i) {
                runner->states.push_back(task_state_ended("moved"));
                runner->ids.emplace_back();
            }
            runner->states.push_back(std::move(state));
            runner->ids.push_back(id);
        } else {
            slots[i] = task_result_finish(ids, i, state, sink);
        }
    }
    // The lanes change owner without touching the shared counter. Zeroing the batch's count keeps
    // them from being given back twice; any lane of an ended task is returned by the runner.
    runner->lanes_held = batch.lanes_held;
    batch.lanes_held = 0;
    crew_thread_start(std::move(runner), context.crew);
}

} // namespace

bool task_call_is_council(const TaskCall& call)
{
    // A call without a `subagent_type` compares unequal and counts as an ordinary task.
    return json::json_object_get_string(call.second, "subagent_type") == std::optional<std::string>("council");
}

bool task_call_is_background(const TaskCall& call)
{
    return agent::task_arguments_background(call.second);
}

// Blocks until every call has an answer or the batch is let go. Each call starts as a pending
// state, which task_launch_ready replaces with a running or an ended one.
std::vector<agent::TaskToolResult> task_batch_run_foreground(TaskToolContext& context,
                                                             const std::vector<std::string>& ids,
                                                             const std::vector<TaskCall>& calls,
                                                             const TaskCancelCheck& cancelled,
                                                             const TaskEventSink& sink)
{
    Crew& crew = *context.crew;
    Slots slots(calls.size());
    // If the person has already let the subagents go, nothing runs in the foreground: all calls
    // are queued and launched through a runner, and the immediate answers are returned.
    if (crew.background_requested.load()) {
        auto runner = std::make_unique<CrewRunner>();
        std::vector<std::pair<std::string, std::string>> jobs;
        for (size_t i = 0; i < calls.size(); ++i)
            jobs.emplace_back(batch_id_at(ids, i), calls[i].second);
        std::vector<agent::TaskToolResult> answers = task_queue_background(context, jobs, *runner);
        crew_launch_ready(*runner, crew);
        crew_thread_start(std::move(runner), context.crew);
        for (size_t i = 0; i < answers.size(); ++i)
            slots[i] = std::move(answers[i]);
        return batch_slots_fill(std::move(slots));
    }
    if (calls.empty())
        return {};
    ForegroundBatch batch;
    for (size_t i = 0; i < calls.size(); ++i)
        batch.states.push_back(task_state_ended(std::string(TASK_PENDING_TEXT)));
    // Only the person's own stop counts: a let-go batch goes on in the background.
    const TaskCancelCheck watch_cancel = [&](size_t index) {
        return cancelled && cancelled(index) && !crew.background_requested.load();
    };
    const TaskLetterSource letters = [&](size_t index) { return crew_take_messages(crew, batch_id_at(ids, index)); };
    task_launch_ready(context, batch, ids, calls, cancelled);
    while (true) {
        const bool pending = std::any_of(batch.states.begin(), batch.states.end(), task_pending);
        if (foreground_running(batch) == 0 && !pending)
            break;
        // Tested on each turn before waiting for an item. This path leaves the queue open, since
        // the runner goes on reading it for the tasks that moved.
        if (crew.background_requested.load()) {
            foreground_hand_off(context, batch, ids, calls, sink, slots);
            return batch_slots_fill(std::move(slots));
        }
        TaskQueueItem item;
        const TaskEventQueue::Recv got = batch.queue->recv(item, std::chrono::milliseconds(100));
        // A queue without producers ends the loop only when no call is pending, because a later
        // launch hands the same queue to a new task.
        if (got == TaskEventQueue::Recv::Disconnected && !pending)
            break;
        // An item for a task that already ended is ignored. One with neither an answer line nor an
        // event marks the end of its task.
        if (got == TaskEventQueue::Recv::Item && item.index < batch.states.size() &&
            task_running(batch.states[item.index])) {
            TaskState& state = batch.states[item.index];
            if (item.answer_line) {
                task_answer_deliver(state, *item.answer_line);
            } else if (!item.event) {
                state.done = true;
                task_answer_flush(state, item.index, sink);
            } else {
                task_event_apply(state, std::move(*item.event), item.index, sink);
            }
        }
        // However many items arrive, the watchdog, the letters and the launcher run at least
        // every 100 ms.
        task_watchdog_tick(batch.states, watch_cancel, crew.time_limit_secs.load(), sink);
        task_deliver_letters(batch.states, letters, 0, sink);
        task_launch_ready(context, batch, ids, calls, cancelled);
    }
    for (TaskState& state : batch.states)
        if (task_running(state))
            state.done = true; // its producers are gone
    batch.queue->close();
    // Results are finished only after the loop, in call order, whatever order the tasks ended in.
    for (size_t i = 0; i < batch.states.size(); ++i)
        slots[i] = task_result_finish(ids, i, batch.states[i], sink);
    crew_lanes_give_back(*crew.running_lanes, batch.lanes_held);
    return batch_slots_fill(std::move(slots));
}

std::vector<agent::TaskToolResult> task_batch_run(TaskToolContext& context, const std::vector<std::string>& ids,
                                                  const std::vector<TaskCall>& calls, const TaskCancelCheck& cancelled,
                                                  const TaskEventSink& sink, const CouncilSeatRunner& council_runner)
{
    Slots slots(calls.size());
    // Council calls sit here, one after another, under their call's index.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!task_call_is_council(calls[i]))
            continue;
        // A council call runs to its end before the next is looked at, so the stop record is read
        // again for each one.
        if (crew_is_stopped(*context.crew, batch_id_at(ids, i))) {
            slots[i] = std::unexpected(std::string(TEXT_TASK_STOPPED));
            continue;
        }
        std::expected<std::string, std::string> report = task_council_report(
            context, calls[i].second, [&] { return cancelled && cancelled(i); },
            [&](const agent::TaskEvent& event) {
                if (sink)
                    sink(i, event);
            },
            council_runner);
        slots[i] = report ? agent::TaskToolResult("[outcome: ready]\n" + *report)
                          : agent::TaskToolResult(std::unexpected(std::move(report.error())));
    }

    // Taken once, after the council calls and before the other calls start, so every answer
    // handled below is compared against the same state.
    const AdvisorState snapshot = advisor_state_get(context);
    Crew& crew = *context.crew;
    SubBatch others = batch_pick(ids, calls, [&](size_t i) { return !task_call_is_council(calls[i]); });
    std::vector<size_t> background_at;
    // When the batch was already let go, `background_at` stays empty and all calls go to
    // task_batch_run_foreground, which queues them itself.
    if (!crew.background_requested.load()) {
        auto runner = std::make_unique<CrewRunner>();
        for (size_t k = 0; k < others.calls.size(); ++k) {
            if (!task_call_is_background(others.calls[k]))
                continue;
            const size_t i = others.map[k];
            // Noted before the cancel test, so that a cancelled background call is not picked up
            // again as a foreground one.
            background_at.push_back(k);
            if (cancelled && cancelled(i)) {
                slots[i] = std::unexpected(std::string(TEXT_TASK_STOPPED));
                continue;
            }
            slots[i] = std::move(task_queue_background(context, {{others.ids[k], others.calls[k].second}}, *runner).front());
        }
        // Started before the foreground batch, which blocks: otherwise these jobs would wait until
        // it is over.
        if (!background_at.empty()) {
            crew_launch_ready(*runner, crew);
            crew_thread_start(std::move(runner), context.crew);
        }
    }
    SubBatch foreground = batch_pick(others.ids, others.calls, [&](size_t k) {
        return std::find(background_at.begin(), background_at.end(), k) == background_at.end();
    });
    // Two picks were made, so two maps are joined. With call 0 a council, 1 background and 2
    // plain, `others.map` is {1, 2}, `background_at` is {0}, `foreground.map` is {1}, and
    // `whole_map` becomes {2}. It must live until the foreground run returns, as the wrapped check
    // and sink refer to it.
    std::vector<size_t> whole_map;
    for (size_t k : foreground.map)
        whole_map.push_back(others.map[k]);
    std::vector<agent::TaskToolResult> answers =
        task_batch_run_foreground(context, foreground.ids, foreground.calls, subbatch_cancel_check(cancelled, whole_map),
                                  subbatch_event_forward(sink, whole_map));
    for (size_t k = 0; k < answers.size() && k < whole_map.size(); ++k)
        slots[whole_map[k]] = std::move(answers[k]);

    std::vector<agent::TaskToolResult> out = batch_slots_fill(std::move(slots));
    for (size_t i = 0; i < out.size(); ++i) {
        if (task_call_is_council(calls[i]))
            continue;
        // Non-council answers pass through here, including the immediate ones of background calls.
        // The callable handed over runs the same call again by itself, with the caller's own
        // cancel check and sink under the original index.
        out[i] = advisor_failure_handle(context, snapshot, calls[i].second, std::move(out[i]), [&]() {
            return agent::task_outcome_render(task_single_run(
                context, calls[i].second, [&] { return cancelled && cancelled(i); },
                [&](const agent::TaskEvent& event) {
                    if (sink)
                        sink(i, event);
                }));
        });
    }
    return out;
}

} // namespace quarnel::session
