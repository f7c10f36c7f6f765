/*
 * Takes a snapshot of a session's memory for display and counts the changes the model makes to it.
 * The facts are read under the stores' mutex and the counters under the activity mutex, one after
 * the other, so the two halves can be from slightly different moments.
 */
#include "agent/memory/activity.h"

#include "text/terminal_safe.h"

#include <algorithm>
#include <mutex>

namespace quarnel::agent {

namespace {

// Caps instead of wrapping: 4294967296 becomes 4294967295, not 0.
uint32_t saturated(uint64_t n)
{
    return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
}

} // namespace

MemoryActivity memory_activity(SessionMemory& memory)
{
    MemoryActivity activity;
    {
        // The newest: the latest time, project facts before global ones in store order, the
        // last met winning a tie.
        const MemoryFact* newest = nullptr;
        const std::lock_guard hold(memory.stores.mutex);
        for (size_t scope = 0; scope < memory.stores.stores.size(); ++scope)
            for (const MemoryFact& fact : memory.stores.stores[scope].facts) {
                if (fact.deleted)
                    continue;
                ++activity.live[scope];
                if (!newest || fact.at >= newest->at)
                    newest = &fact;
            }
        if (newest) {
            // Copied while the mutex is still held, since `newest` points into a store's own
            // facts.
            activity.newest = newest->text;
            activity.newest_at = newest->at;
        }
    }
    // Done after the stores' mutex is released, because the copy belongs to this call alone.
    if (!text::text_is_terminal_safe(activity.newest)) {
        std::string safe;
        text::push_sanitized_text(activity.newest, safe);
        activity.newest = std::move(safe);
    }
    // The first lock ended with its block, so the two mutexes are not held together here.
    const std::lock_guard hold(memory.activity_mutex);
    activity.changes = {saturated(memory.model_added),  saturated(memory.model_changed),
                        saturated(memory.model_forgotten), saturated(memory.facts_added),
                        saturated(memory.facts_changed), saturated(memory.facts_forgotten)};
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

} // namespace quarnel::agent
