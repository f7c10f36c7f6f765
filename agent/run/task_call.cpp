// agent/run/task_call.cpp: routing a `task` call to the council or a subagent.
#include "agent/run/task_call.h"

#include "state/lang/lang.h"
#include "json/text.h"
#include "platform/error.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// The runs started from a tool call report to nobody and are asked nothing.
class DroppingSink final : public TaskProgressSink {
public:
    void on_event(const TaskEvent&) override {}
};

class AnswerNo final : public TaskQueryHandle {
public:
    // Answers 0 at once, so a run that asks something goes on without waiting for anybody.
    uint64_t query(uint32_t) override { return 0; }
};

// An empty text counts as blank too, since `all_of` holds for an empty range; `task_tool_call`
// relies on this to report an empty council answer as dropped.
bool blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
}

// One call of a batch run alone: its events under its index.
class IndexedSink final : public TaskProgressSink {
public:
    // Keeps references to the two functions, so they must outlive the sink. In `task_batch_run`
    // they are parameters and each sink lives for one pass of the loop.
    IndexedSink(size_t index, const std::function<bool(size_t)>& stopped,
                const std::function<void(size_t, const TaskEvent&)>& sink)
        : m_index(index), m_stopped(stopped), m_sink(sink)
    {
    }
    void on_event(const TaskEvent& event) override
    {
        // Calling an empty `std::function` throws, so a batch without a sink drops its events
        // here, and one without `stopped` is never asked to stop.
        if (m_sink)
            m_sink(m_index, event);
    }
    bool stop_requested() const override { return m_stopped && m_stopped(m_index); }

private:
    size_t m_index;
    const std::function<bool(size_t)>& m_stopped;
    const std::function<void(size_t, const TaskEvent&)>& m_sink;
};

} // namespace

std::vector<TaskToolResult> TaskToolHost::task_batch_run(const std::vector<std::string>&,
                                                         const std::vector<std::string>& arguments,
                                                         const std::function<bool(size_t)>& stopped,
                                                         const std::function<void(size_t, const TaskEvent&)>& sink)
{
    std::vector<TaskToolResult> answers;
    // A failed call puts its error in its own slot and the loop goes on, so `answers[i]` belongs
    // to `arguments[i]`. A call already stopped is still started; its runner learns of the stop by
    // asking the sink.
    for (size_t i = 0; i < arguments.size(); ++i) {
        IndexedSink progress(i, stopped, sink);
        answers.push_back(task_tool_call(this, "task", arguments[i], progress));
    }
    return answers;
}

bool task_arguments_background(std::string_view arguments)
{
    return json::json_object_get_bool(arguments, "background") ||
           json::json_object_get_string(arguments, "background") == std::optional<std::string>("true");
}

// The status line comes first and the text below it: status "waiting", question "Which branch?"
// and text "Paused" give "[outcome: waiting; ask: Which branch?]" and then "Paused" on the next
// line. An error carries no status line.
TaskToolResult task_outcome_render(const TaskOutcome& outcome)
{
    if (outcome.kind == TaskOutcome::Kind::Error)
        return std::unexpected(outcome.text);
    if (outcome.question)
        return state::fill_placeholders("[outcome: {}; ask: {}]\n{}", {outcome.status, *outcome.question, outcome.text});
    return state::fill_placeholders("[outcome: {}]\n{}", {outcome.status, outcome.text});
}

TaskToolResult task_tool_call(TaskToolHost* host, std::string_view name, std::string_view arguments)
{
    DroppingSink progress;
    return task_tool_call(host, name, arguments, progress);
}

TaskToolResult task_tool_call(TaskToolHost* host, std::string_view name, std::string_view arguments,
                              TaskProgressSink& progress)
{
    // The name is checked before the host, so an unknown tool is reported as such even when no
    // host is installed.
    if (name != "task")
        return std::unexpected(state::fill_placeholders(TEXT_NO_TOOL, {name}));
    if (!host)
        return std::unexpected(Error::not_available("subagents").message());
    AnswerNo queries;
    // A missing `subagent_type` yields an empty optional, which differs from "council", so the
    // call goes to a subagent.
    if (json::json_object_get_string(arguments, "subagent_type") == std::optional<std::string>("council")) {
        auto answer = host->council_run(arguments, progress, queries);
        if (!answer)
            return std::unexpected(std::move(answer.error()));
        TaskOutcome outcome;
        // Must be read before the next line moves the answer away. A blank answer is still a
        // normal result with the status "dropped", not a tool error.
        outcome.status = blank(*answer) ? "dropped" : "ready";
        outcome.text = std::move(*answer);
        return task_outcome_render(outcome);
    }
    // Taken before the run, which may last long: the result is finished with the settings the
    // subagent started under, even if they change meanwhile.
    const std::optional<std::string> settings = host->subagent_settings_get();
    const TaskOutcome outcome = host->subagent_task_run(arguments, progress, queries);
    return host->subagent_result_finish(settings, arguments, outcome);
}

} // namespace quarnel::agent
