#include "agent/memory/activity.h"

#include <algorithm>
#include <mutex>

namespace quarnel::agent {

namespace {

uint32_t saturated(uint64_t n)
{
    return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
}

} // namespace

MemoryActivity memory_activity(SessionMemory& memory)
{
    MemoryActivity activity;
    {
        const std::lock_guard hold(memory.stores.mutex);
        for (size_t scope = 0; scope < memory.stores.stores.size(); ++scope)
            activity.live[scope] = uint64_t(std::count_if(memory.stores.stores[scope].facts.begin(),
                                                          memory.stores.stores[scope].facts.end(),
                                                          [](const MemoryFact& fact) { return !fact.deleted; }));
    }
    const std::lock_guard hold(memory.activity_mutex);
    activity.changes = {saturated(memory.model_added),  saturated(memory.model_changed),
                        saturated(memory.model_forgotten), saturated(memory.facts_added),
                        saturated(memory.facts_changed), saturated(memory.facts_forgotten)};
    activity.last_used = memory.last_used_text;
    activity.last_used_at = memory.last_used_at;
    return activity;
}

void memory_model_change_count(SessionMemory& memory, MemoryChangeKind kind)
{
    const std::lock_guard hold(memory.activity_mutex);
    switch (kind) {
    case MemoryChangeKind::Added: ++memory.model_added; break;
    case MemoryChangeKind::Changed: ++memory.model_changed; break;
    case MemoryChangeKind::Forgotten: ++memory.model_forgotten; break;
    }
}

void memory_fact_used(SessionMemory& memory, std::string_view text, uint64_t at)
{
    const std::lock_guard hold(memory.activity_mutex);
    memory.last_used_text.assign(text);
    memory.last_used_at = at;
}

} // namespace quarnel::agent
