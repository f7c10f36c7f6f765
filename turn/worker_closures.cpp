#include "turn/worker_closures.h"

#include <mutex>

namespace quarnel::turn {

tools::ToolOutcome parallel_call_body(CallRunner& runner, const ToolCall& call) noexcept
{
    try {
        return runner.run(call.name, call.arguments);
    } catch (...) {
        try {
            return tools::tool_error(std::string(TEXT_THREAD_PANICKED));
        } catch (...) {
            return {};
        }
    }
}

std::function<bool(size_t index)> call_stop_check(ai::http::SharedFlag stop, CallStoppedLookup stopped,
                                                  std::vector<std::string> ids)
{
    return [stop = std::move(stop), stopped = std::move(stopped), ids = std::move(ids)](size_t index) {
        if (ai::http::flag_is_set(stop))
            return true;
        return stopped && index < ids.size() && stopped(ids[index]);
    };
}

std::function<bool()> turn_stopped_check(ai::http::SharedFlag stop)
{
    return [stop = std::move(stop)] { return ai::http::flag_is_set(stop); };
}

NestedEventForwarder nested_event_forwarder(std::vector<std::string> ids, BatchSink sink)
{
    auto lock = std::make_shared<std::mutex>();
    return [ids = std::move(ids), sink = std::move(sink), lock](size_t index, agent::ProgressEvent event) {
        if (index >= ids.size() || !sink)
            return;
        const std::lock_guard hold(*lock);
        sink(BatchEvent{.kind = BatchEventKind::Progress, .id = ids[index], .inner = &event});
    };
}

} // namespace quarnel::turn
