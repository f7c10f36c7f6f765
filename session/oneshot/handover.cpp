#include "session/oneshot/handover.h"

#include "agent/agent_session.h"
#include "agent/permissions/state_writers.h"

#include "agent/journal/session_timeline.h"
#include "turn/tool_batch.h"

#include "session/interrupt.h"
#include "session/oneshot/task_parent.h"
#include "platform/installed.h"


namespace quarnel::session {

namespace {

constexpr int STDIN_FD = 0;

platform::Installed<TaskStdinReaderStart> g_reader_start;

Result<void> reader_start(std::shared_ptr<agent::SideInbox> inbox, ai::http::SharedFlag cancel,
                          std::shared_ptr<TaskAnswerQueue> answers)
{
    const TaskStdinReaderStart start = g_reader_start.get();
    if (!start)
        return std::unexpected(Error::not_available("the task child's control-line reader"));
    return start(std::move(inbox), std::move(cancel), std::move(answers));
}

bool stdin_is_input(const Invocation& invocation)
{
    if (invocation.prompt_from_stdin)
        return true;
    for (const OsText& item : invocation.attachments)
        if (item == "-")
            return true;
    return false;
}

} // namespace

TaskChildKind task_child_kind(const state::EnvSource& env)
{
    const bool parent = env_pid_is_parent(env, "QUARNEL_TASK_PARENT").first;
    const bool watch = env_pid_is_parent(env, "QUARNEL_TASK_WATCH").first;
    return {parent || watch, watch};
}

void task_stdin_reader_install(TaskStdinReaderStart start)
{
    g_reader_start.set(std::move(start));
}

Result<TaskWiring> oneshot_task_wiring(agent::AgentState& agent, const Invocation& invocation,
                                       const state::EnvSource& env, InProcessHandover* handover)
{
    TaskWiring wiring;
    if (handover) {
        wiring.in_process = true;
        if (handover->cancel)
            turn::agent_set_interrupt_flag(agent, handover->cancel);
        if (handover->inbox)
            agent::agent_turn_scratch(agent).inbox = handover->inbox;
        if (handover->asker && agent.permit && handover->asker->can_ask())
            agent.permit->shared_asker = handover->asker;
    } else {
        turn::agent_set_interrupt_flag(agent, interrupt_state());
        wiring.kind = task_child_kind(env);
        // A prompt or an attachment read from stdin leaves it no control channel.
        if (wiring.kind.watched && !stdin_is_input(invocation)) {
            wiring.forwards_questions = env.var("QUARNEL_TASK_ASK") == "1" && agent.permit != nullptr;
            std::shared_ptr<TaskAnswerQueue> answers =
                wiring.forwards_questions ? std::make_shared<TaskAnswerQueue>() : nullptr;
            const Result<void> started = reader_start(agent::agent_turn_scratch(agent).inbox, agent.stop, answers);
            if (started) {
                wiring.reader_started = true;
            } else if (started.error().kind() == ErrorKind::NotAvailable) {
                wiring.notice = started.error().message();
                // Without the control-line reader the answers alone are read.
                if (answers)
                    wiring.forwards_questions = task_answer_reader_start(answers, STDIN_FD).has_value();
            } else {
                return std::unexpected(started.error());
            }
            if (wiring.forwards_questions)
                agent::permit_set_asker(*agent.permit,
                                        std::make_unique<TaskPermissionAsker>(answers, task_stdout_line_writer()));
        }
    }
    if (invocation.agent) {
        const std::optional<std::string> key = env.var("QUARNEL_TASK_CACHE_KEY");
        if (key && !key->empty() && wiring.kind.task_child)
            wiring.cache_key = key;
    }
    return wiring;
}

std::string oneshot_session_label(const TaskWiring& wiring, const Invocation& invocation)
{
    if (!wiring.cache_key || !invocation.agent)
        return {};
    return *wiring.cache_key + "-" + *invocation.agent;
}

void oneshot_session_label_apply(agent::AgentState& agent, const agent::LiveSession* journal,
                                 const TaskWiring& wiring, const Invocation& invocation)
{
    agent.session_label =
        journal ? agent::session_display_label(*journal) : oneshot_session_label(wiring, invocation);
    if (agent.on_session_label)
        agent.on_session_label(agent.session_label);
}

} // namespace quarnel::session
