#include "turn/extension_host.h"

#include "agent/agent_session.h"
#include "ai/call_cancel_registry.h"
#include "tools/dispatch/code_index_sync.h"
#include "turn/call_finish.h"
#include "turn/peers_note.h"

#include <algorithm>
#include <mutex>

namespace quarnel::turn {

bool extension_host_serves(const BatchEnv& env, std::string_view name)
{
    if (!env.extension_host)
        return false;
    if (name == "question" && env.question_asker)
        return false;
    if ((name == "list_agents" || name == "send_message") && PEER_REGISTRY.get())
        return false;
    const std::vector<ai::OfferedToolRow> rows = env.extension_host->tool_rows();
    return std::any_of(rows.begin(), rows.end(), [&](const ai::OfferedToolRow& row) { return row.name == name; });
}

void extension_host_batch_run(BatchEnv& env, std::span<BatchSlot> slots, size_t start, size_t count)
{
    if (start > slots.size() || count > slots.size() - start)
        fatal("extension_host_batch_run: run out of range");
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::string>> calls;
    for (size_t i = start; i < start + count; ++i) {
        const ToolCall* call = slot_call(slots[i]);
        ids.push_back(call ? call->id : std::string());
        calls.emplace_back(call ? call->name : std::string(), call ? call->arguments : std::string());
    }
    const std::shared_ptr<ai::CallCancelRegistry> registry = env.agent.call_cancel;
    if (registry)
        registry->batch_start(ids);
    for (size_t i = 0; i < count; ++i)
        env.emit({.kind = BatchEventKind::CallStarted, .id = ids[i], .name = calls[i].first, .arguments = calls[i].second});

    std::vector<std::optional<ExtensionHost::Answer>> answers;
    if (env.extension_host) {
        const ai::http::SharedFlag stop = env.agent.stop;
        const std::shared_ptr<agent::PersonMessageQueue> steering = agent::agent_turn_scratch(env.agent).person_messages;
        // Asked from the host's threads: reads only the shared flags and the registry.
        const auto cancel_check = [&stop, &steering, &registry, &ids](size_t index) {
            if ((stop && stop->load()) || (steering && agent::steer_cut_raised(*steering)))
                return true;
            return registry && index < ids.size() && registry->cancelled(ids[index]);
        };
        // The host may report from its own threads: one event at a time.
        std::mutex progress_lock;
        const auto progress = [&](size_t index, std::string_view payload) {
            if (index >= ids.size())
                return;
            const std::lock_guard hold(progress_lock);
            env.emit({.kind = BatchEventKind::Progress, .id = ids[index], .name = calls[index].first, .body = payload});
        };
        answers = env.extension_host->run_batch(ids, calls, cancel_check, progress);
    }
    // The host may have changed files the code index knows.
    if (env.tools->code_index)
        tools::index_mark_changed(*env.tools->code_index);
    if (registry)
        registry->batch_end(ids);

    bool answered = true;
    for (size_t i = 0; i < count; ++i) {
        answered = answered && i < answers.size() && answers[i];
        tools::ToolOutcome outcome = answered ? (answers[i]->is_error ? tools::tool_error(std::move(answers[i]->text))
                                                                      : tools::tool_text(std::move(answers[i]->text)))
                                              : tools::tool_error(std::string(TEXT_EXTENSION_NO_ANSWER));
        tool_call_finish(env, slots[start + i], std::move(outcome), CallerNote::recall());
    }
}

} // namespace quarnel::turn
