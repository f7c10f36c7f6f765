#include "tools/dispatch/tool_context.h"

#include "tools/files/checkpoints.h"
#include "tools/files/read_set.h"

#include <mutex>

namespace quarnel::tools {

std::shared_ptr<ToolContext> tool_context_new()
{
    static std::atomic<uint64_t> next_instance{0};
    auto context = std::make_shared<ToolContext>();
    context->working_dir = ".";
    context->instance = std::to_string(next_instance.fetch_add(1, std::memory_order_relaxed));
    context->command_ceiling_ms = TOOL_CONTEXT_BASH_TIMEOUT_S * 1000;
    context->output_budget = TOOL_CONTEXT_OUTPUT_BUDGET;
    context->read_set = std::make_shared<ReadSet>();
    context->todo = std::make_shared<agent::TodoList>();
    context->checkpoints = std::make_shared<CheckpointStore>();
    return context;
}

void tool_context_waiting_on(ToolContext& context, std::shared_ptr<agent::PersonMessageQueue> queue)
{
    context.person_messages = queue;
    if (!queue)
        return;
    context.person_message_waiting = [queue = std::move(queue)]() {
        const std::lock_guard guard(queue->lock);
        return !queue->items.empty();
    };
}

void tool_context_history_adopted(ToolContext& context)
{
    if (context.person_messages) {
        const std::lock_guard guard(context.person_messages->lock);
        context.person_messages->items.clear();
    }
    context.read_set = std::make_shared<ReadSet>();
}

} // namespace quarnel::tools
