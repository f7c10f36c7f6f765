#include "tools/dispatch/tool_context.h"

#include "platform/thread_name.h"
#include "tools/files/checkpoints.h"
#include "tools/files/read_set.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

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

namespace {

bool raised(const CancelFlag& flag) { return flag && flag->load(std::memory_order_acquire); }

} // namespace

// Shared with the watching thread, which may outlive nothing: the scope joins it.
struct ToolCallStopScope::Watch {
    CancelFlag stop;
    std::shared_ptr<agent::PersonMessageQueue> steering;
    CancelFlag calls = std::make_shared<std::atomic<bool>>(false);
    std::mutex lock;
    std::condition_variable wake;
    bool done = false; // under `lock`
};

ToolCallStopScope::ToolCallStopScope(ToolContext& context, CancelFlag stop,
                                     std::shared_ptr<agent::PersonMessageQueue> steering)
    : m_context(context), m_stop(std::move(stop))
{
    m_context.cancel = m_stop;
    m_context.turn_stop = nullptr;
    if (!steering)
        return;
    auto watch = std::make_shared<Watch>();
    watch->stop = m_stop;
    watch->steering = std::move(steering);
    try {
        m_thread = std::thread([watch] {
            platform::set_current_thread_name("quarnel-callcut");
            std::unique_lock hold(watch->lock);
            // The stop is a plain flag its raisers store into: it is looked at, the cut too.
            while (!watch->done) {
                if (raised(watch->stop) || agent::steer_cut_raised(*watch->steering)) {
                    watch->calls->store(true, std::memory_order_release);
                    return;
                }
                watch->wake.wait_for(hold, std::chrono::milliseconds(20));
            }
        });
    } catch (const std::system_error&) {
        return; // the calls watch the turn's stop alone
    }
    m_watch = std::move(watch);
    m_context.cancel = m_watch->calls;
    m_context.turn_stop = m_stop ? m_stop : std::make_shared<std::atomic<bool>>(false);
}

ToolCallStopScope::~ToolCallStopScope()
{
    if (m_watch) {
        {
            const std::lock_guard hold(m_watch->lock);
            m_watch->done = true;
        }
        m_watch->wake.notify_all();
        m_thread.join();
    }
    m_context.cancel = m_stop;
    m_context.turn_stop = nullptr;
}

bool tool_calls_cut(const ToolContext& context)
{
    return context.turn_stop && raised(context.cancel) && !raised(context.turn_stop);
}

const CancelFlag& tool_context_turn_stop(const ToolContext& context)
{
    return context.turn_stop ? context.turn_stop : context.cancel;
}

} // namespace quarnel::tools
