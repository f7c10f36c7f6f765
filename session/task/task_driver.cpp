/*
 * Starts a subagent as a child process or as a thread of this process and turns its JSON Lines
 * into events on a shared queue. Either way, the task is added as a producer before its thread
 * starts, sends events tagged with its index, then an empty event as its end mark, and signs off
 * last. A child's pipes are served by their own threads, while the returned state keeps a stdin
 * handle for later letters. task_deliver_letters writes to that handle or to the in-process inbox,
 * once the first line has been written. Start failures come back as an ended state, except a
 * thread that cannot be created, which is fatal.
 */
#include "session/task/task_driver.h"

#include "session/oneshot/task_events.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/installed.h"
#include "session/current_dir.h"
#include "session/oneshot/handover.h"
#include "session/run/modes.h"
#include "session/task/task_relay.h"
#include "platform/process_tree.h"
#include "platform/thread_name.h"

#include <array>
#include <filesystem>
#include <limits>

namespace quarnel::session {

namespace {

constexpr size_t STDOUT_CHUNK = 8192;
constexpr size_t STDERR_CHUNK = 1024;
constexpr size_t STDERR_KEEP = 4095;

// Joins the pieces of a line across reads, decodes each finished line and queues what decodes;
// lines that give no event are passed over. The end mark and the sign-off follow on every way out
// of the loop, so the receiver is not left waiting for this task.
void stdout_read(platform::Fd fd, size_t index, std::shared_ptr<TaskEventQueue> queue)
{
    platform::set_current_thread_name("task-stdout");
    std::array<char, STDOUT_CHUNK> buffer;
    std::string line;
    bool skipping = false; // inside a line past the bound
    bool receiver_gone = false;
    while (!receiver_gone) {
        const Result<size_t> got = platform::read_some(fd.get(), buffer);
        // A read error is treated like the end of the output.
        if (!got || *got == 0)
            break;
        std::string_view chunk(buffer.data(), *got);
        while (!chunk.empty() && !receiver_gone) {
            const size_t feed = chunk.find('\n');
            const std::string_view part = chunk.substr(0, feed);
            if (!skipping) {
                // Tested before appending, so `line` never grows past TASK_LINE_MAX. A longer line
                // is dropped whole, as a cut one would no longer be complete JSON, and its memory
                // is given back.
                if (line.size() + part.size() > TASK_LINE_MAX) {
                    skipping = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(part);
                }
            }
            // No line feed in the rest: what was gathered stays in `line` for the next read.
            if (feed == std::string_view::npos)
                break;
            chunk.remove_prefix(feed + 1);
            if (!skipping)
                if (std::optional<agent::TaskEvent> event = task_event_decode(line, 0))
                    receiver_gone = !queue->send({index, std::move(*event)});
            // The line feed just passed ends the overlong line too, so reading resumes normally
            // with the next one.
            skipping = false;
            line.clear();
        }
    }
    // A child's last event may come without its line feed.
    if (!receiver_gone && !skipping && !line.empty())
        if (std::optional<agent::TaskEvent> event = task_event_decode(line, 0))
            receiver_gone = !queue->send({index, std::move(*event)});
    (void)queue->send({index, std::nullopt});
    // Comes after the end mark and matches the producer_add made in task_driver_start.
    queue->producer_done();
}

void stderr_read(platform::Fd fd, std::shared_ptr<TaskStderr> buffer)
{
    platform::set_current_thread_name("task-stderr");
    std::array<char, STDERR_CHUNK> chunk;
    // The reading goes on past the kept beginning, so the child never blocks on a full pipe.
    while (true) {
        const Result<size_t> got = platform::read_some(fd.get(), chunk);
        if (!got || *got == 0)
            return;
        // Taken after the read, so a quiet child does not keep others from looking at the buffer.
        std::lock_guard hold(buffer->lock);
        // The size is tested before the append, so a buffer of 4095 bytes can still take a full
        // chunk of 1024 and end at 5119.
        if (buffer->bytes.size() <= STDERR_KEEP)
            buffer->bytes.append(chunk.data(), *got);
    }
}

// The input feeder: the task's first line on its own handle of the child's stdin, then that
// handle closed; the run keeps the other for letters and answers, which wait for `ready`.
void stdin_write(platform::Fd fd, std::string text, std::shared_ptr<std::atomic<bool>> ready)
{
    platform::set_current_thread_name("task-stdin");
    // A child that ended early leaves a broken pipe: the write fails and the text is dropped.
    (void)platform::write_all(fd.get(), text);
    // Closed before `ready` is set, so this thread holds no handle by the time letters may be
    // written.
    fd = platform::Fd();
    // Set even when the write failed: letters are then tried and reported as undelivered instead
    // of waiting for good.
    ready->store(true);
}

platform::Installed<TaskArgsParse>& args_parse_slot()
{
    static platform::Installed<TaskArgsParse> slot;
    return slot;
}

// The process's environment with a command's changes.
class ChangedEnv final : public state::EnvSource {
public:
    explicit ChangedEnv(std::vector<TaskEnvChange> changes) : m_changes(std::move(changes)) {}
    std::optional<std::string> var(std::string_view name) const override
    {
        // A removed variable is found here with no value and returned as none. Falling through to
        // the process's environment would bring it back.
        for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it)
            if (it->name == name)
                return it->value;
        return platform::env_var(name);
    }
    std::unique_ptr<state::EnvSource> clone_box() const override { return std::make_unique<ChangedEnv>(m_changes); }

private:
    std::vector<TaskEnvChange> m_changes;
};

// The in-process run's JSON Lines, read back as a child's would be.
class QueueOutput final : public OutputSink {
public:
    QueueOutput(size_t index, std::shared_ptr<TaskEventQueue> queue) : m_index(index), m_queue(std::move(queue)) {}
    void write_all(std::string_view bytes) override
    {
        // Output may arrive in pieces of any size; an unfinished line waits here until its line
        // feed comes.
        m_pending.append(bytes);
        size_t feed = 0;
        while ((feed = m_pending.find('\n')) != std::string::npos) {
            const std::string line = m_pending.substr(0, feed);
            m_pending.erase(0, feed + 1);
            if (std::optional<agent::TaskEvent> event = task_event_decode(line, 0))
                (void)m_queue->send({m_index, std::move(*event)});
        }
        // Only the unfinished rest counts against the bound, because complete lines have already
        // been taken out.
        if (m_pending.size() > TASK_LINE_MAX)
            m_pending.clear();
    }
    void flush() override {}

private:
    size_t m_index;
    std::shared_ptr<TaskEventQueue> m_queue;
    std::string m_pending;
};

bool same_path(const std::string& a, const std::string& b)
{
    // Compares the text only, without following links: /a/./b equals /a/b. An empty path equals
    // nothing, not even another empty one.
    return !a.empty() && !b.empty() && std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// In-process running has to be asked for with QUARNEL_TASK_INLINE set to exactly "1", and
// QUARNEL_TASK_PROCESS set to "1" overrules it. Whatever cannot be confirmed leads to a child
// process.
bool runs_in_process(const TaskCommand& command)
{
    if (platform::env_var("QUARNEL_TASK_PROCESS") == std::optional<std::string>("1"))
        return false;
    if (platform::env_var("QUARNEL_TASK_INLINE") != std::optional<std::string>("1"))
        return false;
    const std::optional<std::filesystem::path> own = platform::read_symlink("/proc/self/exe");
    if (!own || !same_path(command.program, own->string()))
        return false;
    // The current directory belongs to the whole process, so a thread cannot be given a different
    // one.
    return command.working_dir.empty() || same_path(command.working_dir, current_dir_or_dot().string());
}

// Runs the task on a thread, with the command's arguments parsed as a child would parse them and
// its environment laid over the process's. `state` arrives with the idle time, ceiling, account
// and model filled in and gains the thread and the shared record.
TaskState in_process_start(TaskCommand command, size_t index, std::optional<std::string> stdin_text,
                           const std::shared_ptr<TaskEventQueue>& queue, TaskState state)
{
    const TaskArgsParse parse = args_parse_slot().get();
    if (!parse)
        return task_state_ended("subagent failed to start: " + Error::not_available("in-process subagents").message());
    Result<Invocation> invocation = parse(command.args);
    if (!invocation)
        return task_state_ended("subagent failed to start: " + invocation.error().message());
    auto shared = std::make_shared<InProcessShared>();
    auto handover = std::make_shared<InProcessHandover>();
    // The prompt is put straight into the invocation and marked as if it had come from stdin, as
    // there is no pipe to read it from.
    if (stdin_text) {
        invocation->prompt = std::move(*stdin_text);
        invocation->prompt_from_stdin = true;
    }
    // The run and the returned state share these objects: setting run_stop reaches the run, and so
    // do letters put in the inbox.
    handover->cancel = shared->run_stop;
    handover->inbox = shared->inbox;
    // An in-process child asks its parent's asker too, its questions marked as a subagent's.
    if (command.asker)
        handover->asker = subagent_asker_slot(command.asker);
    // Added before the thread starts; a run that ended at once could otherwise sign off before it
    // was counted.
    queue->producer_add();
    try {
        // The thread owns its invocation and environment and holds the shared pointers, which
        // keeps `handover` alive while the run uses the plain pointer to it.
        state.run_thread = std::thread([invocation = std::move(*invocation), env = ChangedEnv(command.env), shared,
                                        handover, index, queue]() mutable {
            platform::set_current_thread_name("subagent");
            QueueOutput output(index, queue);
            // The exit code is stored first, then `ended` is set, and only then does the end mark
            // go out, so its receiver finds both in place.
            shared->exit_code = task_child_run(invocation, env, output, handover.get());
            shared->ended = true;
            (void)queue->send({index, std::nullopt});
            queue->producer_done();
        });
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
    state.way = TaskWay::InProcess;
    state.in_process = std::move(shared);
    state.started_at = TaskClock::now();
    state.last_activity_at = state.started_at;
    return state;
}

} // namespace

void task_args_parse_install(TaskArgsParse parse) { args_parse_slot().set(std::move(parse)); }

// Accepts digits with at most one leading plus: "+7" gives 7, while "", "-1" and "7 " give none.
std::optional<uint64_t> task_env_number(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Tests for overflow before multiplying. From 1844674407370955161 a further 5 just reaches
        // the largest 64-bit value and is accepted, while a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string letter_to_stdin_line(std::string_view letter)
{
    // The escaping comes before the line feed is added: the reader takes one line as one message,
    // so a raw line feed in the text would split it.
    std::string line = line_field_escape(letter);
    line.push_back('\n');
    return line;
}

// Takes the driver's own settings out of the command before choosing how to run it, so both ways
// see the same cleaned environment.
TaskState task_driver_start(TaskCommand command, size_t index, std::optional<std::string> stdin_text,
                            const std::shared_ptr<TaskEventQueue>& queue)
{
    TaskState state;
    const std::optional<std::string> idle = task_command_env_get(command, "QUARNEL_TASK_IDLE_MS");
    const std::optional<uint64_t> idle_ms = idle ? task_env_number(*idle) : std::nullopt;
    // A missing or unreadable number becomes 300000. The cap is there because the count is signed,
    // and a larger value would turn negative.
    state.idle_timeout = std::chrono::milliseconds(
        idle_ms ? std::min<uint64_t>(*idle_ms, uint64_t(std::numeric_limits<int64_t>::max())) : 300000);
    const std::optional<std::string> ceiling = task_command_env_get(command, "QUARNEL_TASK_MAX_INPUT");
    const std::optional<uint64_t> ceiling_tokens = ceiling ? task_env_number(*ceiling) : std::nullopt;
    state.input_ceiling = ceiling_tokens.value_or(0);
    // Both are the driver's own; the child never sees them.
    task_command_env_remove(command, "QUARNEL_TASK_IDLE_MS");
    // Recorded as a removal, not just erased from the list, so a value inherited by this process
    // is kept from the child as well.
    task_command_env_remove(command, "QUARNEL_TASK_MAX_INPUT");
    // Copied out now, because the arguments are moved away with the command when the task runs in
    // process.
    state.account = std::string(task_command_arg(command, "--provider"));
    state.model = std::string(task_command_arg(command, "--model"));

    if (runs_in_process(command))
        return in_process_start(std::move(command), index, std::move(stdin_text), queue, std::move(state));

    platform::SpawnRequest request;
    request.program = command.program;
    request.args = command.args;
    request.env = task_command_environment(command, platform::process_environment());
    request.working_dir = command.working_dir;
    request.stdin_mode = platform::ChildStdin::Pipe;
    Result<platform::ChildProcess> spawned = platform::spawn_child_piped(request);
    if (!spawned)
        return task_state_ended("subagent failed to start: " + spawned.error().message());
    platform::ChildProcess& child = *spawned;
    if (stdin_text)
        if (platform::KillOnCloseJob* job = platform::kill_on_close_job_get())
            job->assign(child.pid);
    state.way = TaskWay::Child;
    state.pid = child.pid;
    state.stderr_buffer = std::make_shared<TaskStderr>();
    // A missing stdin pipe matters only when there is text to write. On failure the pipes are
    // closed, the child's group is signalled and the child is waited for, so it does not remain as
    // a zombie.
    if (!child.stdout_pipe.valid() || !child.stderr_pipe.valid() || (stdin_text && !child.stdin_pipe.valid())) {
        child.stdin_pipe = platform::Fd();
        child.stdout_pipe = platform::Fd();
        child.stderr_pipe = platform::Fd();
        platform::child_group_signal(child.pid, true);
        (void)platform::child_wait(child.pid);
        return task_state_ended("subagent started without input/output pipes");
    }
    state.parent_asker = command.asker;
    state.queue = queue;
    try {
        if (stdin_text) {
            // A second handle lets the feeder close its own when done without ending the child's
            // stdin, which stays open as long as the state holds the other.
            Result<platform::Fd> feed = platform::duplicate_fd(child.stdin_pipe.get());
            if (!feed) {
                child.stdin_pipe = platform::Fd();
                platform::child_group_signal(child.pid, true);
                (void)platform::child_wait(child.pid);
                child.stdout_pipe = platform::Fd();
                child.stderr_pipe = platform::Fd();
                return task_state_ended("subagent failed to start: " + feed.error().message());
            }
            state.took_stdin_text = true;
            // Must come before the thread starts. Set afterwards, it could overwrite the feeder's
            // true, and letters would wait for ever.
            state.input_ready->store(false);
            // A long text can fill the pipe and block until the child reads, so it is written off
            // this thread. Detaching is possible because the feeder owns its handle and text and
            // shares the flag.
            std::thread(stdin_write, std::move(*feed), letter_to_stdin_line(*stdin_text), state.input_ready).detach();
        }
        state.stdin_pipe = std::move(child.stdin_pipe);
        // One producer for two readers: only stdout_read sends to the queue and signs off.
        queue->producer_add();
        state.readers.emplace_back(stdout_read, std::move(child.stdout_pipe), index, queue);
        state.readers.emplace_back(stderr_read, std::move(child.stderr_pipe), state.stderr_buffer);
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
    state.started_at = TaskClock::now();
    state.last_activity_at = state.started_at;
    return state;
}

// Hands each running task the letters waiting for it and reports every outcome to the sink, if
// there is one. `offset` turns a place in `states` into the caller's index: with offset 2, the
// second state is task 3.
void task_deliver_letters(std::vector<TaskState>& states, const TaskLetterSource& letters, size_t offset,
                          const TaskEventSink& sink)
{
    if (!letters)
        return;
    for (size_t i = 0; i < states.size(); ++i) {
        TaskState& state = states[i];
        // Letters wait until the task's first line is written.
        if (!task_running(state) || !state.input_ready->load())
            continue;
        const size_t index = i + offset;
        // The source is asked only once the task can take letters, so it is not called for tasks
        // that have ended or are still being fed.
        for (const std::string& letter : letters(index)) {
            bool delivered = false;
            if (state.way == TaskWay::Child && state.stdin_pipe.valid()) {
                // Delivered means the whole line was written to the pipe, not that the child has
                // read it.
                delivered = platform::write_all(state.stdin_pipe.get(), letter_to_stdin_line(letter)).has_value();
            } else if (state.way == TaskWay::InProcess && !state.in_process->run_stop->load()) {
                // The inbox is shared with the running thread, so it is changed only under its
                // lock. A run already told to stop gets no letter, and the letter is reported as
                // undelivered.
                std::lock_guard hold(state.in_process->inbox->lock);
                state.in_process->inbox->items.push_back({agent::SideItem::Kind::PeerLetter, "the person", letter});
                delivered = true;
            }
            if (!sink)
                continue;
            if (delivered) {
                agent::ProgressSteered steered;
                steered.text = letter;
                sink(index, agent::TaskEvent(agent::ProgressEvent(std::move(steered))));
            } else {
                // A failed delivery is shown as a failed tool call named "letter", so it appears
                // among the task's ordinary progress.
                agent::ProgressToolDone done;
                done.name = "letter";
                done.is_error = true;
                done.reason = std::string(TEXT_LETTER_NOT_DELIVERED);
                sink(index, agent::TaskEvent(agent::ProgressEvent(std::move(done))));
            }
        }
    }
}

} // namespace quarnel::session
