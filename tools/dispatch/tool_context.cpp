/*
 * Makes a session's context and switches what its calls watch for cancellation. A
 * ToolCallStopScope lends the calls a separate flag through the steering queue, and the two
 * queries at the end tell that flag from the turn's own stop.
 */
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
    // Relaxed order is enough, as the number only has to be unique.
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
    // The closure shares ownership of the queue, so a job wait can still ask it later.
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
    // A new object, not a cleared one: a holder of the old set keeps it unchanged.
    context.read_set = std::make_shared<ReadSet>();
}

namespace {

bool raised(const CancelFlag& flag) { return flag && flag->load(std::memory_order_acquire); }

} // namespace

ToolCallStopScope::ToolCallStopScope(ToolContext& context, CancelFlag stop,
                                     std::shared_ptr<agent::PersonMessageQueue> steering)
    : m_context(context), m_stop(std::move(stop))
{
    m_context.cancel = m_stop;
    m_context.turn_stop = nullptr;
    if (!steering || !agent::steer_cut_offered(*steering))
        return;
    const CancelFlag calls = std::make_shared<std::atomic<bool>>(false);
    // Lent first, then the stop looked at: a stop raised before the lend is seen here, one raised
    // after it raises the lent flag.
    agent::steer_calls_flag_lend(*steering, calls);
    if (raised(m_stop))
        calls->store(true, std::memory_order_release);
    // Set only once the flag is lent; this is how the destructor knows to take it back.
    m_steering = std::move(steering);
    m_context.cancel = calls;
    // Never null here, even without a stop, because tool_calls_cut reads a null turn_stop as no
    // lent flag.
    m_context.turn_stop = m_stop ? m_stop : std::make_shared<std::atomic<bool>>(false);
}

ToolCallStopScope::~ToolCallStopScope()
{
    if (m_steering)
        agent::steer_calls_flag_lend(*m_steering, nullptr);
    m_context.cancel = m_stop;
    m_context.turn_stop = nullptr;
}

bool tool_calls_cut(const ToolContext& context)
{
    // With both flags raised the turn was stopped, so that does not count as a cut.
    return context.turn_stop && raised(context.cancel) && !raised(context.turn_stop);
}

const CancelFlag& tool_context_turn_stop(const ToolContext& context)
{
    // Refers to a field of the context, so copy it if it must outlast a scope's start or end.
    return context.turn_stop ? context.turn_stop : context.cancel;
}

} // namespace quarnel::tools
