// agent/run/task_call.h: the `task` tool's call: a council of models for the subagent type
// "council", else one subagent; the host that serves it is installed by the run set-up. Called on
// the thread that runs the tool call; the host guards its own state.
#pragma once

#include "agent/tasks/task_event.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

struct AgentState;

inline constexpr std::string_view TEXT_NO_TOOL = "no tool `{}`";
// What the model reads for a subagent the person stopped.
inline constexpr std::string_view TEXT_TASK_STOPPED =
    "cancelled: the person stopped this subagent; do not start it again unless they ask";

// Where a running subagent or council reports its progress.
class TaskProgressSink {
public:
    virtual ~TaskProgressSink() = default;
    virtual void on_event(const TaskEvent& event) = 0;
    // Whether the run behind this sink should stop (the turn was stopped, or the person stopped
    // this one call); a runner asks between its steps.
    virtual bool stop_requested() const { return false; }
    // The id of the `task` call the run answers (empty when it answers none): the person's
    // letters to it are kept under that id.
    virtual std::string call_id() const { return {}; }
};

// The questions a running subagent or council may put to its caller; each answer is a number.
class TaskQueryHandle {
public:
    virtual ~TaskQueryHandle() = default;
    virtual uint64_t query(uint32_t question) = 0;
};

// How a subagent run or a council ended.
struct TaskOutcome {
    enum class Kind : uint8_t { Answer, Error };
    Kind kind = Kind::Answer;
    std::string status; // "ready", "blocked", "failed", "dropped", "waiting"
    std::optional<std::string> question;
    std::string text; // the answer, or the error text
    bool operator==(const TaskOutcome&) const = default;
};

// A tool result: a text, or an error text.
using TaskToolResult = std::expected<std::string, std::string>;

// The session's subagents and council. The subagent subsystem installs it; the operations the
// call needs of it are these.
class TaskToolHost {
public:
    virtual ~TaskToolHost() = default;
    // The session as it stands when its `task` calls start, told on the session's own thread: a
    // fallback within the turn may have moved its model, account or effort. This default keeps
    // nothing.
    virtual void session_follow(const AgentState& /*agent*/) {}
    virtual std::expected<std::string, std::string> council_run(std::string_view arguments, TaskProgressSink& progress,
                                                                TaskQueryHandle& queries) = 0;
    // A copy of the current subagent settings text, taken under the host's lock.
    virtual std::optional<std::string> subagent_settings_get() = 0;
    virtual TaskOutcome subagent_task_run(std::string_view arguments, TaskProgressSink& progress,
                                          TaskQueryHandle& queries) = 0;
    virtual TaskToolResult subagent_result_finish(const std::optional<std::string>& settings,
                                                  std::string_view arguments, const TaskOutcome& outcome) = 0;
    // The working model read a file (its lines, or the whole file): a subagent's brief names
    // the files read that match its task. This default keeps nothing.
    virtual void file_read(std::string_view /*path*/, std::optional<std::pair<uint64_t, uint64_t>> /*lines*/) {}
    // Whether the person stopped the subagent of the `task` call with this id on its own
    // (`/agents stop`); a runner asks between its steps. This default knows of no such stop.
    virtual bool call_stopped(std::string_view /*call_id*/) { return false; }
    // The `task` calls of one message as one batch: one answer per call, in call order. The
    // events of call `index` go to `sink`; `stopped(index)` says the person stopped it. This
    // default runs the calls one after another.
    virtual std::vector<TaskToolResult> task_batch_run(const std::vector<std::string>& ids,
                                                       const std::vector<std::string>& arguments,
                                                       const std::function<bool(size_t)>& stopped,
                                                       const std::function<void(size_t, const TaskEvent&)>& sink);
};

// "[outcome: {}]\n{}", or with the question "[outcome: {}; ask: {}]\n{}"; an error outcome passes
// its text on as a tool error.
TaskToolResult task_outcome_render(const TaskOutcome& outcome);

// A `task` call's arguments ask for a background run: `background` is true or the text "true".
bool task_arguments_background(std::string_view arguments);

// Routes one call of the tool `name` with its JSON arguments; without a host (none installed)
// the call is answered "subagents: not available yet".
TaskToolResult task_tool_call(TaskToolHost* host, std::string_view name, std::string_view arguments);
// The same, with the run's events going to `progress`.
TaskToolResult task_tool_call(TaskToolHost* host, std::string_view name, std::string_view arguments,
                              TaskProgressSink& progress);

} // namespace quarnel::agent
