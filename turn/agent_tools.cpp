#include "turn/agent_tools.h"

#include "platform/error.h"
#include "turn/call_finish.h"
#include "turn/question_tool.h"

namespace quarnel::turn {

void agent_tool_run(BatchEnv& env, std::span<BatchSlot> slots, size_t index)
{
    if (index >= slots.size())
        fatal("agent_tool_run: slot index out of range");
    const ToolCall* call = slot_call(slots[index]);
    if (!call)
        return;
    if (env.interrupted()) {
        tool_call_finish(env, slots[index], tools::tool_error(std::string(TEXT_CALL_INTERRUPTED)), CallerNote::recall());
        return;
    }
    env.emit({.kind = BatchEventKind::CallStarted, .id = call->id, .name = call->name, .arguments = call->arguments});
    tools::ToolOutcome outcome;
    if (call->name == "question" && env.question_asker && env.question_lock) {
        QuestionResultText answer = question_tool_run(*env.question_asker, *env.question_lock, call->id, call->arguments);
        outcome.text = std::move(answer.text);
        outcome.is_error = answer.is_error;
    } else {
        // FIXME: the agent's other own tools (lean_check, ask_partner, drovik_note, the swarm and
        // peer tools) need services the agent does not hold yet; their calls go to the dispatcher,
        // which answers what it serves.
        outcome = env.runner.run(call->name, call->arguments);
    }
    tool_call_finish(env, slots[index], std::move(outcome), CallerNote::recall());
}

} // namespace quarnel::turn
