/*
 * Carries a pending tool call from its batch slot to a finished result. agent_tool_run answers an
 * interrupted turn at once, leaves a call the extension host serves to that host, and otherwise
 * reports the call as started, picks what runs it by name and falls back to the dispatcher in
 * env.runner. task_batch_group_run hands a group of `task` calls to the subagent host together.
 * Both pass their outcomes, errors included, to tool_call_finish. The installed hosts are read
 * afresh from their global slots for each call or group.
 */
#include "turn/agent_tools.h"

#include "agent/activity_cell.h"
#include "agent/agent_session.h"
#include "platform/error.h"
#include "tools/fsutil/judged_open.h"
#include "turn/call_finish.h"
#include "turn/extension_host.h"
#include "turn/question_tool.h"
#include "turn/worker_closures.h"

namespace quarnel::turn {

platform::Installed<std::shared_ptr<agent::TaskToolHost>> TASK_TOOL_HOST;
// This slot starts with the base host, whose run answers with the not-available error. The other
// two get no value here, so their users below test for an empty one.
platform::Installed<std::shared_ptr<SwarmToolHost>> SWARM_TOOL_HOST{std::make_shared<SwarmToolHost>()};
platform::Installed<PeerToolRun> PEER_TOOL_RUN;

tools::ToolOutcome SwarmToolHost::run(tools::ToolContext&, std::string_view, std::string_view)
{
    return tools::tool_error(Error::not_available("swarm").message());
}

// agent_tool_run asks this twice: to keep these names from the extension host and to route them to
// the swarm host. A swarm tool missing from the list would go to the extension host or the
// dispatcher instead.
bool is_swarm_tool(std::string_view name)
{
    return name == "swarm_add" || name == "swarm_post" || name == "swarm_check" || name == "swarm_remove";
}

namespace {

// A subagent's events reach the turn's sink tagged with the call they belong to, and the
// subagent stops when the turn stops.
class NestedProgress final : public agent::TaskProgressSink {
public:
    NestedProgress(NestedEventForwarder forward, std::function<bool(size_t)> stop, std::string id)
        : m_forward(std::move(forward)), m_stop(std::move(stop)), m_id(std::move(id))
    {
    }
    void on_event(const agent::TaskEvent& event) override
    {
        // Other kinds of task event are dropped here; progress alone goes on to the turn's sink.
        if (const auto* progress = std::get_if<agent::ProgressEvent>(&event))
            m_forward(0, *progress);
    }
    bool stop_requested() const override { return m_stop(0); }
    std::string call_id() const override { return m_id; }

private:
    // Both closures take the position of a call in the id list they were built with. task_call_run
    // builds them with a list of one id, hence the 0 passed above.
    NestedEventForwarder m_forward;
    std::function<bool(size_t)> m_stop;
    std::string m_id;
};

// The crew's stopped-call set as the host keeps it.
CallStoppedLookup crew_stopped_lookup(const std::shared_ptr<agent::TaskToolHost>& host)
{
    if (!host)
        return nullptr;
    // The lookup holds its own reference to the host, so the host outlives a change of the
    // installed one while a call still asks about its stop.
    return [host](std::string_view id) { return host->call_stopped(id); };
}

tools::ToolOutcome task_call_run(const BatchEnv& env, const ToolCall& call)
{
    // The turn's stop, or the person's stop of this one subagent.
    const std::shared_ptr<agent::TaskToolHost> host = TASK_TOOL_HOST.get();
    // The host is fetched once and used for the whole call, so the stop lookup and the run below
    // speak to the same one.
    if (host)
        host->session_follow(env.agent);
    NestedProgress progress(nested_event_forwarder({call.id}, env.sink),
                            call_stop_check(env.agent.stop, crew_stopped_lookup(host), {call.id}), call.id);
    agent::TaskToolResult result = agent::task_tool_call(host.get(), call.name, call.arguments, progress);
    // "cancelled" alone does not tell who stopped the subagent. If the host lists this id as
    // stopped, the model reads the text for a stopped task; a cancel that came from the turn's
    // stop keeps its plain error.
    if (!result && result.error() == "cancelled" && host && host->call_stopped(call.id))
        return tools::tool_error(std::string(agent::TEXT_TASK_STOPPED));
    if (!result)
        return tools::tool_error(std::move(result.error()));
    tools::ToolOutcome outcome;
    outcome.text = std::move(*result);
    return outcome;
}

// While the person answers questions the activity shows it, and the front end's status word
// says "answer"; afterwards the label comes back.
std::function<void(bool)> question_waiting(const BatchEnv& env)
{
    // The activity and hooks are captured by themselves, not through env. A call with true pushes
    // a status and a call with false pops one, so the two must come in pairs. The label is read
    // after the push or the pop, so the restore passes on the label that is back on top.
    return [activity = env.agent.activity, hooks = env.hooks](bool asking) {
        if (asking) {
            if (activity)
                agent::activity_status_push(*activity, agent::ACTIVITY_ANSWERING);
            if (hooks)
                hooks->status_word("answer", activity ? agent::activity_label_get(*activity) : std::string());
        } else {
            if (activity)
                agent::activity_status_pop(*activity);
            if (hooks)
                hooks->status_restore(activity ? agent::activity_label_get(*activity) : std::string());
        }
    };
}

} // namespace

void task_batch_group_run(BatchEnv& env, std::span<BatchSlot> slots, size_t first, size_t count)
{
    std::vector<std::string> ids;
    std::vector<std::string> arguments;
    // ids and arguments grow in step with the slots, so entry k belongs to slots[first + k]. The
    // started events of the whole group go out before the host runs any of it.
    for (size_t i = first; i < first + count && i < slots.size(); ++i) {
        const ToolCall* call = slot_call(slots[i]);
        // Skipping such a slot would shift the later entries and finish calls with each other's
        // answers, so this is treated as a caller's error.
        if (!call)
            fatal("task_batch_group_run: a slot of the group is not pending");
        env.emit({.kind = BatchEventKind::CallStarted, .id = call->id, .name = call->name, .arguments = call->arguments});
        ids.push_back(call->id);
        arguments.push_back(call->arguments);
    }
    const std::shared_ptr<agent::TaskToolHost> host = TASK_TOOL_HOST.get();
    std::vector<agent::TaskToolResult> answers;
    if (host) {
        host->session_follow(env.agent);
        const NestedEventForwarder forward = nested_event_forwarder(ids, env.sink);
        const std::function<bool(size_t)> stopped = call_stop_check(env.agent.stop, crew_stopped_lookup(host), ids);
        answers = host->task_batch_run(ids, arguments, stopped, [&](size_t index, const agent::TaskEvent& event) {
            if (const auto* progress = std::get_if<agent::ProgressEvent>(&event))
                forward(index, *progress);
        });
    }
    // Each call of the group is finished even if the host gave too few answers: with three ids and
    // two answers, k = 2 gets the not-available error. Without a host, answers is empty and they
    // all get it.
    for (size_t k = 0; k < ids.size(); ++k) {
        agent::TaskToolResult result = k < answers.size()
                                           ? std::move(answers[k])
                                           : agent::TaskToolResult(std::unexpected(Error::not_available("subagents").message()));
        tools::ToolOutcome outcome = result ? tools::ToolOutcome{} : tools::tool_error(std::move(result.error()));
        if (result)
            outcome.text = std::move(*result);
        tool_call_finish(env, slots[first + k], std::move(outcome), CallerNote::recall());
    }
}

void agent_tool_run(BatchEnv& env, std::span<BatchSlot> slots, size_t index)
{
    // An index outside the batch is a caller's error and fatal, while a slot with no pending call
    // is simply left as it is.
    if (index >= slots.size())
        fatal("agent_tool_run: slot index out of range");
    const ToolCall* call = slot_call(slots[index]);
    if (!call)
        return;
    if (env.interrupted()) {
        tool_call_finish(env, slots[index], tools::tool_error(std::string(TEXT_CALL_INTERRUPTED)), CallerNote::recall());
        return;
    }
    // A call the front end's extension host serves, and the agent's own tools do not, is the
    // host's, as a batch of one.
    const bool agents_own = call->name == "lean_check" || call->name == "drovik_note" || call->name == "task"
        || is_swarm_tool(call->name)
        || (call->name == "ask_partner" && agent::agent_turn_scratch(env.agent).pair_connector);
    if (!agents_own && extension_host_serves(env, call->name)) {
        extension_host_batch_run(env, slots, index, 1);
        return;
    }
    env.emit({.kind = BatchEventKind::CallStarted, .id = call->id, .name = call->name, .arguments = call->arguments});
    // The list as it stood, to tell whether a todo call changed it.
    const std::shared_ptr<agent::TodoList> todo = call->name == "todo" ? env.tools->todo : nullptr;
    std::vector<agent::TodoStep> todo_before;
    if (todo) {
        // The list is shared, so its steps are copied under its lock and the lock is let go before
        // the tool runs, since the tool may need the list itself.
        std::lock_guard lock(todo->lock);
        todo_before = todo->steps;
    }
    tools::ToolOutcome outcome;
    // With either the asker or the lock missing, a question falls through to the dispatcher at the
    // end of the chain.
    if (call->name == "question" && env.question_asker && env.question_lock) {
        QuestionResultText answer = question_tool_run(*env.question_asker, *env.question_lock, call->id,
                                                      call->arguments, question_waiting(env));
        outcome.text = std::move(answer.text);
        outcome.is_error = answer.is_error;
    } else if (call->name == "lean_check") {
        // The file is checked where it was judged to lie, as the tools' own calls open theirs.
        const tools::JudgedPathsScope judged(env.tools->judged_paths.get());
        outcome = lean_check_run(call->arguments, env.tools->working_dir, env.counters.lean_check);
    } else if (call->name == "drovik_note") {
        outcome = drovik_note_run(call->arguments, env.counters.note_card);
    } else if (agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(env.agent);
               call->name == "ask_partner" && scratch.pair_connector) {
        outcome = ask_partner_run(*scratch.pair_connector, scratch.ask_partner_questions, call->arguments,
                                  env.counters.partner_exchanges);
    } else if (call->name == "task") {
        outcome = task_call_run(env, *call);
    } else if (is_swarm_tool(call->name)) {
        const std::shared_ptr<SwarmToolHost> host = SWARM_TOOL_HOST.get();
        outcome = host ? host->run(*env.tools, call->name, call->arguments)
                       : SwarmToolHost{}.run(*env.tools, call->name, call->arguments);
    } else if (call->name == "list_agents" || call->name == "send_message") {
        const PeerToolRun peers = PEER_TOOL_RUN.get();
        outcome = peers ? peers(call->name, call->arguments)
                        : tools::tool_error(Error::not_available("peers").message());
    } else {
        outcome = env.runner.run(call->name, call->arguments);
    }
    // A finished Lean check and a queued note card go to the front end.
    if (std::optional<LeanCheckRecord> lean = std::exchange(env.counters.lean_check, std::nullopt))
        env.emit({.kind = BatchEventKind::LeanCheck, .id = call->id, .name = call->name, .lean_check = &*lean});
    // The exchange empties the counter's slot, so a later call cannot send the same card again.
    // The event points into a local that ends with this statement, so a sink that keeps the card
    // must copy it.
    if (std::optional<NoteCardRequest> card = std::exchange(env.counters.note_card, std::nullopt))
        env.emit({.kind = BatchEventKind::NoteCard, .id = call->id, .name = call->name, .note_card = &*card});
    if (todo) {
        std::optional<std::vector<agent::TodoStep>> after;
        {
            std::lock_guard lock(todo->lock);
            if (todo->steps != todo_before) {
                after = todo->steps;
                // Raised under the same lock as the comparison, once per changing call however
                // many steps differ. The event goes out from the copy after the lock is released,
                // so a sink may take the lock itself.
                ++todo->revision;
            }
        }
        if (after)
            env.emit({.kind = BatchEventKind::TodoChanged, .id = call->id, .name = call->name, .todo = &*after});
    }
    tool_call_finish(env, slots[index], std::move(outcome), CallerNote::recall());
}

} // namespace quarnel::turn
