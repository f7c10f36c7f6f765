// session/oneshot/handover.h: how a one-shot run is wired to where it runs. An in-process subagent
// takes its parent's cancel flag, inbox and permission asker; a child process shares the
// process-wide interrupt flag and, when its parent watches it, hands stdin to the reader of the
// parent's control lines. The run's thread.
#pragma once

#include "agent/side_inbox.h"
#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "agent/permissions/asker.h"
#include "ai/http/deadline.h"
#include "platform/error.h"
#include "session/invocation.h"
#include "session/oneshot/task_asker.h"
#include "state/env_source.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::session {

// What a parent gives a subagent that runs in its own process.
struct InProcessHandover {
    std::optional<std::string> text;
    ai::http::SharedFlag cancel;
    std::shared_ptr<agent::SideInbox> inbox;
    std::shared_ptr<agent::SharedAskerSlot> asker;
};

// Whether the run is a task child (QUARNEL_TASK_PARENT, else QUARNEL_TASK_WATCH, names this
// process's parent) and a watched one (QUARNEL_TASK_WATCH names it).
struct TaskChildKind {
    bool task_child = false;
    bool watched = false;
    bool operator==(const TaskChildKind&) const = default;
};
TaskChildKind task_child_kind(const state::EnvSource& env);

// Starts the thread that reads a watched child's stdin (the parent's control lines) into the
// inbox, raising the cancel flag when the parent asks for a stop; when the child forwards its
// permission questions, the parent's numbered answers go into `answers` (none otherwise).
// Installed by the subagent service; until then a child that forwards its questions reads only
// the answers (task_answer_reader_start).
using TaskStdinReaderStart =
    std::function<Result<void>(std::shared_ptr<agent::SideInbox> inbox, ai::http::SharedFlag cancel,
                               std::shared_ptr<TaskAnswerQueue> answers)>;
void task_stdin_reader_install(TaskStdinReaderStart start);

// How the run was wired.
struct TaskWiring {
    bool in_process = false;
    TaskChildKind kind;
    bool reader_started = false;
    bool forwards_questions = false;
    std::optional<std::string> cache_key; // kept with --agent in a task child
    // Said once the run has an output: why a watched child reads no control lines.
    std::optional<std::string> notice;
};

// Wires the agent: the hand-over of an in-process subagent, else the process-wide interrupt flag
// as the agent's cancel flag and, for a watched child whose stdin carries no prompt and no
// attachment, the inbox and its reader. A reader that cannot be started fails the run.
Result<TaskWiring> oneshot_task_wiring(agent::AgentState& agent, const Invocation& invocation,
                                       const state::EnvSource& env, InProcessHandover* handover);

// The session label of a run without a journal: "{cache key}-{TYPE}" when a cache key was kept,
// else empty.
std::string oneshot_session_label(const TaskWiring& wiring, const Invocation& invocation);

// Gives the agent its session label: the journal's display label, else the label of a run
// without a journal; the agent's label hook is told it.
void oneshot_session_label_apply(agent::AgentState& agent, const agent::LiveSession* journal,
                                 const TaskWiring& wiring, const Invocation& invocation);

} // namespace quarnel::session
