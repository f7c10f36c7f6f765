/*
 * Copies an archived row back into a live store as a new revision and then hides it in the
 * archive. The scope is settled first, then the scope's file lock is taken, and only under that
 * lock is the row read that will be written. The stores' mutex is held just for the checks and the
 * write. The archive is changed last, so a failure on the way leaves the fact archived, live or
 * both, but not lost.
 */
#include "agent/memory/archive_restore.h"

#include "agent/memory/admission.h"
#include "agent/memory/archive_read.h"
#include "agent/memory/fact_upkeep.h"

namespace quarnel::agent {

std::expected<std::string, std::string> memory_fact_restore(SessionMemory& memory, uint8_t scope, std::string_view key)
{
    const std::expected<std::string, std::string> normal = memory_key_normalize(key);
    if (!normal)
        return std::unexpected(normal.error());
    const std::string missing = "no archived fact `" + *normal + "`";
    // Any number other than global falls to project here; the either case is settled just below.
    MemoryScope target = scope == uint8_t(MemoryScope::Global) ? MemoryScope::Global : MemoryScope::Project;
    if (scope == MEMORY_SCOPE_EITHER) {
        // This look-up runs without the file lock, so only its scope is used. The row is read
        // again under the lock, as another process may have restored it in between.
        const std::optional<MemoryArchiveRow> first = memory_archive_get(memory.stores, *normal);
        if (!first)
            return std::unexpected(missing);
        target = first->scope;
    }
    (void)memory_stores_reload(memory.stores, target); // adopts other files before the lock is taken
    // Held until the function returns, so it also covers the line appended to the archive at the
    // end.
    Result<state::FileLock> lock = memory_store_lock(memory.stores, target);
    if (!lock)
        return std::unexpected(lock.error().message());
    std::optional<MemoryArchiveRow> row;
    // The cast relies on the two enums sharing their numbers. One scope has at most one row per
    // key, so the first match is the only one.
    for (MemoryArchiveRow& each : memory_archive_rows(memory.stores, ArchiveScopes(uint8_t(target))))
        if (each.key == *normal) {
            row = std::move(each);
            break;
        }
    if (!row)
        return std::unexpected(missing);
    std::string reply;
    std::optional<std::filesystem::path> file;
    {
        // Taken after the archive was read, because reading it takes this mutex for the file
        // paths. The block ends before the session is notified.
        const std::lock_guard hold(memory.stores.mutex);
        // Both stores are refreshed, not only the target, because the pinned facts are counted
        // across the two.
        memory_store_reload(memory.stores.at(MemoryScope::Project), MemoryScope::Project);
        memory_store_reload(memory.stores.at(MemoryScope::Global), MemoryScope::Global);
        size_t pinned = 0;
        for (const MemoryStore& store : memory.stores.stores)
            for (const MemoryFact& fact : store.facts)
                pinned += fact.pinned && !fact.deleted;
        MemoryStore& store = memory.stores.at(target);
        const std::string scope_word = memory_scope_word(target);
        // The index can still point at a deleted fact, and that does not block the restore. A live
        // one does, and its text goes into the error so the caller can compare.
        if (const auto at = store.key_index.find(*normal); at != store.key_index.end() && !store.facts[at->second].deleted) {
            const MemoryFact& live = store.facts[at->second];
            return std::unexpected("`" + *normal + "` holds a fact already (" + scope_word + ", revision "
                                   + std::to_string(live.revision) + "): " + live.text);
        }
        size_t live = 0;
        for (const MemoryFact& fact : store.facts)
            live += !fact.deleted;
        if (live >= MEMORY_LIVE_FACTS_MAX)
            return std::unexpected("the " + scope_word + " memory is full (" + std::to_string(MEMORY_LIVE_FACTS_MAX)
                                   + " facts)");
        MemoryWriteRequest request;
        request.text = row->text;
        request.source = row->source;
        // At the pin limit the fact is still restored, only unpinned, and the reply does not
        // mention it.
        request.pinned = row->pinned && pinned < MEMORY_PINNED_MAX ? 1 : 0;
        request.kind = row->kind;
        const MemoryApplyOutcome saved =
            memory_fact_apply(store, target, request, *normal, memory.project_root, std::nullopt, false);
        if (!saved.ok)
            return std::unexpected(saved.text);
        reply = "restored `" + *normal + "` (" + scope_word + ", revision " + std::to_string(saved.revision) + ")";
        file = memory_store_path(store);
    }
    memory_restored_count_bump(memory);
    memory_store_notify(memory);
    // Written only after the live fact is saved. In the other order, a failed save would leave the
    // fact in neither place. An error here is returned although the fact is already live and the
    // session has been notified.
    if (file)
        if (Result<void> released = memory_archive_release_append(*file, *normal); !released)
            return std::unexpected(released.error().message());
    return reply;
}

} // namespace quarnel::agent
