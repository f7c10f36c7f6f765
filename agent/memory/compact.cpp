/*
 * Rewrites memory files that hold more lines than live facts. Each scope is checked twice: once
 * cheaply under the mutex alone, then again under the file lock and the mutex before the rewrite.
 * Removed lines are summed over the scopes, and listeners are told once at the end.
 */
#include "agent/memory/compact.h"

#include "agent/memory/records.h"

#include <mutex>

namespace quarnel::agent {

namespace {

uint64_t live_count(const MemoryStore& store)
{
    uint64_t live = 0;
    for (const MemoryFact& fact : store.facts)
        live += fact.deleted ? 0 : 1;
    return live;
}

// Ten lines with ten live facts need nothing; an eleventh line, or one unparsable line, does.
bool needs_compaction(const MemoryStore& store) { return store.line_count > live_count(store) || store.bad_line_count > 0; }

} // namespace

MemoryCompacted memory_compact(SessionMemory& memory, std::span<const MemoryScope> scopes)
{
    MemoryCompacted total;
    for (const MemoryScope scope : scopes) {
        {
            const std::lock_guard hold(memory.stores.mutex);
            MemoryStore& store = memory.stores.at(scope);
            memory_store_reload(store, scope);
            if (!needs_compaction(store))
                continue;
        }
        // The file lock is waited for without the mutex; a writer that keeps it past the wait
        // may still be writing, so the file is left alone.
        Result<state::FileLock> lock = memory_store_lock(memory.stores, scope);
        if (!lock)
            continue;
        const std::lock_guard hold(memory.stores.mutex);
        MemoryStore& store = memory.stores.at(scope);
        // Other writers may have changed or compacted the file during the wait, so the first
        // check's result can't be relied on.
        memory_store_reload(store, scope);
        if (!needs_compaction(store))
            continue;
        // Taken before the rewrite, while the old line counts still stand. Ten lines with six live
        // and one corrupted give three dead; the comparison keeps the unsigned subtraction from
        // wrapping.
        const uint64_t live = live_count(store);
        const uint64_t corrupted = store.bad_line_count;
        const uint64_t dead = store.line_count > live + corrupted ? store.line_count - live - corrupted : 0;
        const std::optional<std::filesystem::path> file = memory_store_path(store);
        // A failed rewrite skips the sums below, so only lines really removed are reported.
        if (!file || !memory_store_rewrite(store, *file))
            continue;
        total.dead += dead;
        total.corrupted += corrupted;
    }
    if (total.dead != 0 || total.corrupted != 0)
        memory_store_notify(memory);
    return total;
}

} // namespace quarnel::agent
