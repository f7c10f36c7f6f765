/*
 * Keeps the state of one subagent run: events go in, the sink gets what should be shown, and the
 * end gives an answer or an error. Text gathers in `answer`, with `forwarded` marking how much the
 * sink has had; a last line that may be an outcome line is held back until later text or work
 * settles it. Events also move the activity clock, the open call count and the input total, from
 * which the watchdog decides to stop a run. Stopping may take several ticks: a request, a grace,
 * then `done`. `task_state_finish` comes last and settles the threads and the child.
 */
#include "session/task/task_state.h"

#include "session/task/task_relay.h"

#include "accounts/usage/limit_failure.h"
#include "accounts/usage/limit_registry.h"
#include "agent/goals/failure_class.h"
#include "agent/tasks/outcome_line.h"
#include "ai/usage.h"
#include "platform/wall_clock.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <limits>

namespace quarnel::session {

namespace {

using agent::ProgressEvent;
using agent::TaskEvent;

// Shows a watchdog stop to the sink as a failed tool call, named for the kind of stop. It goes
// straight to the sink, so text held back at that moment stays held until the run is done.
void idle_stop_report(const std::string& tool, const std::string& text, size_t index, const TaskEventSink& sink)
{
    agent::ProgressToolDone done;
    done.name = tool;
    done.is_error = true;
    done.reason = text;
    done.bytes = text.size();
    if (sink)
        sink(index, TaskEvent(ProgressEvent(std::move(done))));
}

void activity(TaskState& state) { state.last_activity_at = TaskClock::now(); }


// A subagent that met its account's usage limit: the limit is recorded for the account and the
// scope its reply names, so that later runs know it until it resets.
void usage_limit_record(const TaskState& state, std::string_view message)
{
    if (state.account.empty())
        return;
    if (agent::classify_provider_failure(agent::turn_error_from_text(message)).kind != agent::FailureClass::UsageLimit)
        return;
    const uint64_t now = platform::unix_time_millis() / 1000;
    const uint64_t until =
        accounts::limit_reset_from_text(message, now).value_or(ai::saturating_add(now, accounts::LIMIT_UNKNOWN_RESET_SECONDS));
    accounts::limit_registry_record_hit(state.account,
                                        accounts::limit_scope_from_reply(state.account, state.model, message, now),
                                        until, now);
}

// A subagent's budget report stands as its account's rate reading, for every model of it (the
// child does not say which of the account's limits the reading is).
void budget_record(const TaskState& state, const agent::ProgressBudget& budget)
{
    if (state.account.empty())
        return;
    accounts::limit_registry_record_rate_limits(state.account, "", agent::budget_rate_reading(budget),
                                                platform::unix_time_millis() / 1000);
}


// The held-back end is a whole outcome line.
bool held_is_outcome(const TaskState& state)
{
    if (state.forwarded >= state.answer.size())
        return false;
    return agent::read_outcome_tag(std::string_view(state.answer).substr(state.forwarded)).has_value();
}

// Adds text to the answer and chooses `hold`, the point up to which the sink may see it. When no
// outcome line could be starting, `hold` is the new end and all of it goes out.
void text_apply(TaskState& state, std::string text, size_t index, const TaskEventSink& sink)
{
    activity(state);
    // An outcome line was released because more work followed it. The new text must not run on in
    // that line, so a line feed goes into the answer and to the sink first.
    if (state.newline_due && !state.answer.empty() && !state.answer.ends_with('\n')) {
        state.answer.push_back('\n');
        state.forwarded = state.answer.size();
        state.ends_at_line_start = true;
        if (sink)
            sink(index, TaskEvent(agent::TaskText{"\n"}));
    }
    state.newline_due = false;
    const size_t old_size = state.answer.size();
    const bool was_held = state.forwarded < old_size;
    state.answer += text;
    size_t hold = state.answer.size();
    const size_t feed = text.rfind('\n');
    // Only what follows the last feed is weighed. For an empty answer and the text "Done.", a feed
    // and a possible start, the feed is at 5, `hold` becomes 6, and "Done." goes out with its
    // feed. A line held earlier goes out too, as it now has text after it.
    if (feed != std::string::npos) {
        const size_t line_start = old_size + feed + 1;
        if (agent::outcome_line_could_start(std::string_view(state.answer).substr(line_start)))
            hold = line_start;
    } else if (was_held) {
        // The whole held line is tested again, not just the new piece, as a tag may come in
        // several pieces.
        if (agent::outcome_line_could_start(std::string_view(state.answer).substr(state.forwarded)))
            hold = state.forwarded;
    } else if (state.ends_at_line_start) {
        if (agent::outcome_line_could_start(text))
            hold = old_size;
    }
    // The line now held began within this text, so an earlier verdict to release does not apply to
    // it.
    if (hold >= old_size && hold < state.answer.size())
        state.release_outcome = false;
    task_answer_forward(state, hold, index, sink);
    task_answer_trim(state);
    if (state.done)
        task_answer_flush(state, index, sink);
}

// Before an event that goes on to the sink. Work that begins after a whole outcome line (a
// tool call, new thinking) means the line was not the last word of the answer; the reports that
// close every step (step end, signature, budget) do not.
void before_forwarded_event(TaskState& state, const TaskEvent& event, size_t index, const TaskEventSink& sink)
{
    const auto* progress = std::get_if<ProgressEvent>(&event);
    const bool more_work =
        progress && (progress->is<agent::ProgressToolStart>() || progress->is<agent::ProgressThinking>());
    if (more_work && held_is_outcome(state)) {
        state.release_outcome = true;
        state.newline_due = true;
    }
    task_answer_flush(state, index, sink);
}

void forward_event(TaskState& state, const TaskEvent& event, size_t index, const TaskEventSink& sink)
{
    before_forwarded_event(state, event, index, sink);
    if (sink)
        sink(index, event);
}

} // namespace

std::string TaskStderr::text()
{
    std::lock_guard hold(lock);
    return text::utf8_lossy(bytes);
}

// Destroying a `std::thread` that is still joinable ends the program, so the ones left are
// detached.
TaskState::~TaskState()
{
    // A state dropped without its finish lets its threads run out on their own.
    for (std::thread& reader : readers)
        if (reader.joinable())
            reader.detach();
    if (run_thread.joinable())
        run_thread.detach();
}

TaskState task_state_ended(std::string text)
{
    TaskState state;
    state.way = TaskWay::Ended;
    state.ended_text = std::move(text);
    return state;
}

bool task_running(const TaskState& state) { return state.way != TaskWay::Ended && !state.done; }

// A pending task is an ended state with a reserved text, so `task_running` is false for it and the
// watchdog passes it over.
bool task_pending(const TaskState& state)
{
    return state.way == TaskWay::Ended && state.ended_text == TASK_PENDING_TEXT;
}

void task_answer_forward(TaskState& state, size_t until, size_t index, const TaskEventSink& sink)
{
    until = std::min(until, state.answer.size());
    if (until <= state.forwarded)
        return;
    std::string piece = state.answer.substr(state.forwarded, until - state.forwarded);
    state.forwarded = until;
    size_t end = piece.size();
    // Blanks after the last feed do not count: a piece ending in a feed and two spaces still
    // leaves the answer at a line start. A piece of such blanks alone leaves the flag as it was.
    while (end > 0 && piece[end - 1] != '\n' && text::is_ascii_white_space(piece[end - 1]))
        --end;
    if (end > 0)
        state.ends_at_line_start = piece[end - 1] == '\n';
    if (sink)
        sink(index, TaskEvent(agent::TaskText{std::move(piece)}));
}

void task_answer_trim(TaskState& state)
{
    if (state.answer.size() <= TASK_ANSWER_MAX)
        return;
    const size_t cut = text::utf8_floor_boundary(state.answer, TASK_ANSWER_MAX);
    // Everything was sent, so the end is cut off. What now stands last is not the child's true
    // end, and `release_outcome` keeps it from being read as the outcome.
    if (state.forwarded >= state.answer.size()) {
        state.release_outcome = true;
        state.answer.resize(cut);
        state.forwarded = cut;
        state.answer_cut = true;
        return;
    }
    // Part is held, so the excess is taken from the sent text and the held line stays whole. If
    // the cut is at 100 and `forwarded` is 130 with a feed at 129, bytes 100 to 128 go, the feed
    // moves to 100 and `forwarded` becomes 101, so the held line still starts a line.
    if (state.forwarded > cut) {
        const bool keep_feed = state.answer[state.forwarded - 1] == '\n';
        const size_t remove_end = keep_feed ? state.forwarded - 1 : state.forwarded;
        if (remove_end > cut)
            state.answer.erase(cut, remove_end - cut);
        state.forwarded = cut + (keep_feed ? 1 : 0);
        state.answer_cut = true;
    }
}

bool task_answer_ends_with_outcome(const TaskState& state)
{
    // A run stopped for its input or for idling was broken off, so a tag that happens to stand at
    // its end does not count as its outcome.
    if (state.ceiling_passed || state.release_outcome)
        return false;
    if (state.last_error && state.last_error->starts_with(TASK_IDLE_PREFIX))
        return false;
    return agent::read_outcome_tag(state.answer).has_value();
}

void task_answer_flush(TaskState& state, size_t index, const TaskEventSink& sink)
{
    // A whole outcome line is kept from the sink but stays in `answer`, where `task_state_finish`
    // finds it. Other held text, such as a start that never became a tag, goes out.
    if (state.forwarded < state.answer.size() && !task_answer_ends_with_outcome(state)) {
        task_answer_forward(state, state.answer.size(), index, sink);
        task_answer_trim(state);
    }
}

void task_event_apply(TaskState& state, TaskEvent event, size_t index, const TaskEventSink& sink)
{
    if (auto* text = std::get_if<agent::TaskText>(&event)) {
        text_apply(state, std::move(text->text), index, sink);
        return;
    }
    if (auto* error = std::get_if<agent::TaskError>(&event)) {
        // Why the watchdog stopped the task stays its reason: the child's words about being
        // stopped come after it.
        usage_limit_record(state, error->message);
        if (!state.stop_requested)
            state.last_error = error->message;
        return;
    }
    if (const auto* question = std::get_if<agent::TaskQuestion>(&event)) {
        activity(state);
        // An open question counts as an open call, so the idle limit rests while the answer is
        // awaited; `task_answer_deliver` takes it off again.
        ++state.open_calls;
        if (!state.stdin_pipe.valid())
            return;
        // The parent's asker decides; without one (or a thread to ask on) the child is told no at
        // once, never allowed by nobody.
        if (!state.parent_asker || !state.queue ||
            !task_ask_relay_start(state.parent_asker, *question, state.stop_flag, state.queue, index, state.relays_open))
            task_answer_deliver(state, task_answer_line(question->ask, agent::PermissionAnswer::deny()));
        return;
    }
    if (std::holds_alternative<agent::TaskFinished>(event))
        return;
    auto* progress = std::get_if<ProgressEvent>(&event);
    if (!progress) {
        forward_event(state, event, index, sink);
        return;
    }
    if (const auto* piece = progress->as<agent::ProgressText>()) {
        text_apply(state, piece->text, index, sink);
        return;
    }
    if (progress->is<agent::ProgressThinking>() || progress->is<agent::ProgressCheck>() ||
        progress->is<agent::ProgressRetry>()) {
        activity(state);
    } else if (const auto* step = progress->as<agent::ProgressStepEnd>()) {
        activity(state);
        const uint64_t input = step->usage.input;
        const uint64_t cached = step->usage.cache_read;
        // Input read from the cache does not count towards the ceiling: 1000 tokens with 800
        // cached add 200. A cached figure above the input adds 0 instead of wrapping.
        state.input_read = ai::saturating_add(state.input_read, input > cached ? input - cached : 0);
    } else if (const auto* start = progress->as<agent::ProgressToolStart>()) {
        activity(state);
        ++state.open_calls;
        state.last_tool = start->name.value_or("");
    } else if (progress->is<agent::ProgressToolDone>()) {
        activity(state);
        // A done without a counted start must not wrap the count, or the idle check, which needs
        // it at 0, would stop working.
        state.open_calls = state.open_calls > 0 ? state.open_calls - 1 : 0;
    } else if (const auto* budget = progress->as<agent::ProgressBudget>()) {
        // A budget report is no sign of activity, so such reports alone do not put off an idle
        // stop.
        budget_record(state, *budget);
    }
    forward_event(state, event, index, sink);
}

void task_answer_deliver(TaskState& state, std::string_view line)
{
    state.open_calls = state.open_calls > 0 ? state.open_calls - 1 : 0;
    if (state.way == TaskWay::Child && state.stdin_pipe.valid())
        (void)platform::write_all(state.stdin_pipe.get(), line);
}

// Only whole hours and whole minutes use the larger unit: 7200 s gives "2h", 5400 s "90m" and 90 s
// "90s". Below a second the milliseconds are given; above it the fraction is dropped, so 1500 ms
// is "1s".
std::string task_idle_text(std::chrono::milliseconds idle)
{
    const uint64_t ms = uint64_t(std::max<int64_t>(idle.count(), 0));
    const uint64_t seconds = ms / 1000;
    if (seconds == 0)
        return std::to_string(ms) + "ms";
    if (seconds % 3600 == 0)
        return std::to_string(seconds / 3600) + "h";
    if (seconds % 60 != 0)
        return std::to_string(seconds) + "s";
    return std::to_string(seconds / 60) + "m";
}

void task_child_signal(TaskState& state, bool hard)
{
    // Once the child is reaped its process id may belong to another process, so it must not be
    // signalled again.
    if (state.pid != 0 && !state.reaped)
        platform::child_group_signal(state.pid, hard);
}

void task_watchdog_tick(std::vector<TaskState>& states, const TaskCancelCheck& cancelled, uint64_t time_limit_s,
                        const TaskEventSink& sink, size_t offset)
{
    const TaskClock::time_point now = TaskClock::now();
    for (size_t i = 0; i < states.size(); ++i) {
        TaskState& state = states[i];
        if (!task_running(state))
            continue;
        const size_t index = i + offset;
        const bool is_cancelled = cancelled && cancelled(index);
        // A cancelled run, or one already asked to stop, skips the checks and goes on to the
        // stopping steps below on each tick.
        if (!is_cancelled && !state.stop_requested) {
            bool stop = false;
            // The time limit holds even while calls are open or an error is known; the two checks
            // after it need a run without an error.
            if (now - state.started_at > std::chrono::seconds(time_limit_s)) {
                stop = true;
            } else if (!state.last_error && state.idle_timeout.count() > 0 && state.open_calls == 0 &&
                       now - state.last_activity_at > state.idle_timeout) {
                std::string text = std::string(TASK_IDLE_PREFIX) + task_idle_text(state.idle_timeout);
                if (!state.last_tool.empty())
                    text += "; last tool: " + state.last_tool;
                if (state.stderr_buffer)
                    if (const std::string err = state.stderr_buffer->text(); !err.empty())
                        text += "; stderr: " + err;
                state.last_error = text;
                idle_stop_report("subagent_idle", text, index, sink);
                stop = true;
            } else if (!state.last_error && state.input_ceiling != 0 && state.input_read > state.input_ceiling) {
                std::string text = "input ceiling: " + std::to_string(state.input_read) + " of " +
                                   std::to_string(state.input_ceiling) + " input tokens read";
                state.last_error = text;
                idle_stop_report("subagent_ceiling", text, index, sink);
                state.ceiling_passed = true;
                stop = true;
            }
            if (!stop)
                continue;
        }
        // A reason already set, by a check above or by the child's own error, stands.
        if (!state.last_error)
            state.last_error = is_cancelled ? std::string("cancelled")
                                            : "subagent ran out of time after " + std::to_string(time_limit_s) + " s";
        const bool first = !state.stop_requested;
        state.stop_requested = true;
        // Relays still asking the parent share this flag, so their waits end too.
        state.stop_flag->store(true);
        if (first)
            state.stop_requested_at = now;
        const bool grace_over = now - *state.stop_requested_at >= TASK_STOP_GRACE;
        if (state.way == TaskWay::InProcess) {
            state.in_process->run_stop->store(true);
            if (first)
                continue;
            // A thread cannot be killed from here, so after the grace the run counts as done while
            // its thread may still be working; the added words say so.
            if (state.in_process->ended.load() || grace_over) {
                state.done = true;
                if (!state.in_process->ended.load())
                    *state.last_error +=
                        "; the subagent is still finishing; its tools are blocked and its result discarded";
            }
        } else {
            // The child is asked to end (its stdin closed, SIGTERM to its group) and killed
            // when it is still there after the grace.
            state.stdin_pipe = platform::Fd();
            if (!state.term_sent) {
                task_child_signal(state, false);
                state.term_sent = true;
            }
            if (!state.reaped)
                if (Result<std::optional<platform::ChildExit>> ended = platform::child_try_wait(state.pid);
                    ended && *ended) {
                    state.reaped = true;
                    state.exit = **ended;
                }
            if (state.reaped) {
                state.done = true;
            } else if (grace_over) {
                // The killed child is not reaped here; `task_state_finish` waits for it.
                task_child_signal(state, true);
                state.done = true;
            }
        }
        if (state.done)
            task_answer_flush(state, index, sink);
    }
}

std::expected<std::string, std::string> task_state_finish(TaskState& state)
{
    if (state.way == TaskWay::Ended)
        return std::unexpected(state.ended_text);
    state.finished = true;
    state.stop_flag->store(true);
    for (std::thread& reader : state.readers) {
        if (!reader.joinable())
            continue;
        // After a stop a reader may not have ended yet and a join could block, so it is let go;
        // after a normal end it is joined.
        if (state.stop_requested)
            reader.detach();
        else
            reader.join();
    }
    state.readers.clear();
    bool success = false;
    if (state.way == TaskWay::InProcess) {
        const bool still_running = state.stop_requested && !state.in_process->ended.load();
        if (state.run_thread.joinable()) {
            if (still_running)
                state.run_thread.detach();
            else
                state.run_thread.join();
        }
        success = !still_running && state.in_process->ended.load() && state.in_process->exit_code.load() == 0;
    } else {
        // Closed before the wait, since a child still reading its input would otherwise not see it
        // end and the wait could go on without limit.
        state.stdin_pipe = platform::Fd();
        if (!state.reaped && state.pid != 0) {
            if (Result<platform::ChildExit> ended = platform::child_wait(state.pid)) {
                state.exit = *ended;
            }
            state.reaped = true;
        }
        success = state.exit && state.exit->code == 0;
    }
    std::string answer = state.answer;
    if (state.answer_cut) {
        // The cut is said in the answer, before its outcome line when it ends with one.
        const bool outcome = task_answer_ends_with_outcome(state);
        const std::string_view body = text::trim_unicode_white_space_end(answer);
        const size_t feed = outcome ? body.rfind('\n') : std::string_view::npos;
        // The outcome line must stay last: "Report", a feed and the tag become "Report", a feed,
        // the notice, a feed and the tag, the last feed coming from the kept part.
        if (outcome && feed != std::string_view::npos)
            answer = std::string(body.substr(0, feed)) + "\n" + std::string(TEXT_ANSWER_CUT) +
                     std::string(body.substr(feed));
        else
            answer = std::string(body) + "\n" + std::string(TEXT_ANSWER_CUT);
    }
    const bool blank = text::trim_unicode_white_space(answer).empty();
    // An error outweighs a zero exit code. Only a run over its input ceiling with some text keeps
    // that text, as a result marked partial.
    if (state.last_error) {
        if (state.ceiling_passed && !blank)
            return "[" + *state.last_error + "; the report below is partial]\n" + answer;
        return std::unexpected(*state.last_error);
    }
    if (success)
        return blank ? std::string("subagent finished but answered nothing") : answer;
    const std::string err = state.stderr_buffer ? state.stderr_buffer->text() : std::string();
    if (err.empty())
        return std::unexpected(std::string("subagent failed"));
    return std::unexpected("subagent failed: " + err);
}

} // namespace quarnel::session
