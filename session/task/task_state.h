// session/task/task_state.h: what a parent keeps for one running subagent: its process or
// in-process run, the answer streamed on while a possible final outcome line is held back, the
// activity and limits the watchdog stops it by, and its finish into a result text. Only the
// loop thread of a batch or crew runner changes a state; readers talk to it through the queue.
#pragma once

#include "agent/side_inbox.h"
#include "agent/permissions/asker.h"
#include "agent/tasks/task_event.h"
#include "platform/child_spawn.h"
#include "platform/file.h"
#include "session/task/task_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::session {

using TaskClock = std::chrono::steady_clock;
// A task's event for the screen or the crew, under its call index.
using TaskEventSink = std::function<void(size_t index, const agent::TaskEvent& event)>;
// Whether the person stopped the call at an index.
using TaskCancelCheck = std::function<bool(size_t index)>;

// The stored answer keeps at most this much (and its held-back end).
inline constexpr size_t TASK_ANSWER_MAX = 65536;
// After a stop, a child has this long to end before it is killed.
inline constexpr std::chrono::milliseconds TASK_STOP_GRACE{500};
inline constexpr std::string_view TASK_IDLE_PREFIX = "timeout: no tokens for ";
inline constexpr std::string_view TEXT_ANSWER_CUT = "[the answer was longer than 64 KiB: its tail was cut here]";

// The beginning of a child's standard error, filled by its reader.
struct TaskStderr {
    std::mutex lock;
    std::string bytes;
    std::string text(); // decoded leniently
};

// What an in-process run shares with its thread.
struct InProcessShared {
    std::shared_ptr<std::atomic<bool>> run_stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> ended{false};
    std::atomic<int> exit_code{1};
    std::shared_ptr<agent::SideInbox> inbox = std::make_shared<agent::SideInbox>();
};

enum class TaskWay : uint8_t { Ended, Child, InProcess };

struct TaskState {
    TaskWay way = TaskWay::Ended;
    std::string ended_text;

    // A child process.
    uint32_t pid = 0;
    bool reaped = false;
    std::optional<platform::ChildExit> exit;
    platform::Fd stdin_pipe; // kept for letters and answers; invalid once closed
    bool took_stdin_text = false;
    // Raised once the task's first line is written: nothing else goes to stdin before it.
    std::shared_ptr<std::atomic<bool>> input_ready = std::make_shared<std::atomic<bool>>(true);
    // Where the child's permission questions go (none: denied at once), and the queue of the
    // run's loop, which the relay hands the answers to.
    std::shared_ptr<agent::SharedAskerSlot> parent_asker;
    std::shared_ptr<TaskEventQueue> queue;
    std::shared_ptr<std::atomic<uint32_t>> relays_open = std::make_shared<std::atomic<uint32_t>>(0);
    bool term_sent = false;
    std::vector<std::thread> readers;
    std::shared_ptr<TaskStderr> stderr_buffer;

    // An in-process run.
    std::thread run_thread;
    std::shared_ptr<InProcessShared> in_process;

    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);

    std::string answer;
    size_t forwarded = 0;
    bool ends_at_line_start = true;
    bool release_outcome = false;
    bool newline_due = false; // a released outcome line was forwarded: the next text starts a line
    bool answer_cut = false;

    TaskClock::time_point started_at = TaskClock::now();
    TaskClock::time_point last_activity_at = TaskClock::now();
    std::chrono::milliseconds idle_timeout{300000};
    uint64_t input_ceiling = 0;
    uint64_t input_read = 0;
    uint64_t open_calls = 0;
    std::string last_tool;
    std::optional<std::string> last_error;
    bool stop_requested = false;
    std::optional<TaskClock::time_point> stop_requested_at;
    bool done = false;
    bool ceiling_passed = false;
    bool finished = false;
    std::string account;
    std::string model;

    TaskState() = default;
    TaskState(TaskState&&) = default;
    TaskState& operator=(TaskState&&) = default;
    ~TaskState();
};

// An ended state: it never ran, and its answer is an error with the text.
TaskState task_state_ended(std::string text);
// Not ended and not done.
bool task_running(const TaskState& state);
// The pending mark of a batch's task not yet launched: NUL and "pending".
inline constexpr std::string_view TASK_PENDING_TEXT{"\0pending", 8};
bool task_pending(const TaskState& state);

void task_event_apply(TaskState& state, agent::TaskEvent event, size_t index, const TaskEventSink& sink);
// Writes the parent's answer to one of the task's questions to the child's stdin.
void task_answer_deliver(TaskState& state, std::string_view line);
void task_answer_forward(TaskState& state, size_t until, size_t index, const TaskEventSink& sink);
void task_answer_flush(TaskState& state, size_t index, const TaskEventSink& sink);
void task_answer_trim(TaskState& state);
bool task_answer_ends_with_outcome(const TaskState& state);

// One pass of the watchdog over the running tasks; `offset` is added to an index for the
// cancellation check and the sink.
void task_watchdog_tick(std::vector<TaskState>& states, const TaskCancelCheck& cancelled, uint64_t time_limit_s,
                        const TaskEventSink& sink, size_t offset = 0);

// "250ms", "90s", "2m", "2h".
std::string task_idle_text(std::chrono::milliseconds idle);

// The task's result, releasing what it holds.
std::expected<std::string, std::string> task_state_finish(TaskState& state);

// Ends a child's process group: SIGTERM first, SIGKILL when `hard`.
void task_child_signal(TaskState& state, bool hard);

} // namespace quarnel::session
