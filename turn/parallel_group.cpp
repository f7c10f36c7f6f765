/*
 * Runs a stretch of the batch's calls at the same time and answers them in call order. Calls are
 * copied, announced, started, joined and only then finished, in separate passes over the same
 * indices. The worker threads touch only the runner, their own call and their own cell; events and
 * slots stay with the calling thread.
 */
#include "turn/parallel_group.h"

#include "turn/agent_tools.h"
#include "turn/call_finish.h"

#include <optional>
#include <system_error>
#include <thread>

namespace quarnel::turn {

void tool_group_run_parallel(BatchEnv& env, std::span<BatchSlot> slots, size_t start, size_t size)
{
    // The start is tested first so that the subtraction cannot wrap, and no sum of the two is
    // formed that could overflow.
    if (start > slots.size() || size > slots.size() - start)
        fatal("tool_group_run_parallel: group out of range");
    // A slot without a call gets a blank entry, so that `calls[i]` always belongs to `slots[start
    // + i]`.
    std::vector<ToolCall> calls;
    calls.reserve(size);
    for (size_t i = start; i < start + size; ++i)
        if (const ToolCall* call = slot_call(slots[i]))
            calls.push_back(*call);
        else
            calls.push_back({});

    if (env.interrupted()) {
        for (size_t i = start; i < start + size; ++i)
            agent_tool_run(env, slots, i);
        return;
    }
    for (const ToolCall& call : calls)
        if (!call.id.empty() || !call.name.empty())
            env.emit({.kind = BatchEventKind::CallStarted, .id = call.id, .name = call.name, .arguments = call.arguments});

    std::vector<std::optional<tools::ToolOutcome>> cells(size);
    std::vector<std::thread> threads(size);
    for (size_t i = 0; i < size; ++i) {
        if (!slot_pending(slots[start + i]))
            continue;
        try {
            // The references stay valid because neither vector is resized after this and the
            // threads are joined below.
            threads[i] = std::thread([&runner = env.runner, &call = calls[i], &cell = cells[i]] {
                try {
                    cell = parallel_call_body(runner, call);
                } catch (...) {
                    // An empty cell is answered as a panicked thread.
                }
            });
        } catch (const std::system_error&) {
            // Runs on this thread in its place below.
        }
    }
    for (size_t i = 0; i < size; ++i) {
        if (!slot_pending(slots[start + i]))
            continue;
        if (threads[i].joinable())
            threads[i].join();
        else
            cells[i] = parallel_call_body(env.runner, calls[i]);
    }
    for (size_t i = 0; i < size; ++i) {
        if (!slot_pending(slots[start + i]))
            continue;
        tools::ToolOutcome outcome =
            cells[i] ? std::move(*cells[i]) : tools::tool_error(std::string(TEXT_THREAD_PANICKED));
        tool_call_finish(env, slots[start + i], std::move(outcome), CallerNote::none());
    }
}

} // namespace quarnel::turn
