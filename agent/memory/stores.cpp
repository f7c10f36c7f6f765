/*
 * Keeps in-memory copies of two line files in step with the disk. A reload compares the file's
 * size and write time with the stored stamp; on a difference it empties the store and passes the
 * parsed lines one by one to the insert, which updates facts, key index, word index and revision
 * texts together. Resolving the path comes before adoption, since it supplies the directories
 * adoption needs. No function here waits for the file lock while holding the mutex itself.
 */
#include "agent/memory/stores.h"

#include "agent/memory/adopt.h"
#include "agent/memory/project_identity.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

bool stores_blank_line(std::string_view line)
{
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; });
}

} // namespace

void memory_stores_init(MemoryStores& stores, const fs::path& state_dir, const fs::path& working_dir,
                        const std::optional<fs::path>& global_file, const std::optional<fs::path>& config_dir)
{
    const std::lock_guard guard(stores.mutex);
    stores.at(MemoryScope::Project) = MemoryStore{};
    stores.at(MemoryScope::Project).path = MemoryPathPending{state_dir, working_dir};
    stores.at(MemoryScope::Global) = MemoryStore{};
    if (global_file)
        stores.at(MemoryScope::Global).path = MemoryPathResolved{*global_file};
    stores.config_dir = config_dir;
}

std::optional<fs::path> memory_store_path(MemoryStore& store)
{
    if (const auto* pending = std::get_if<MemoryPathPending>(&store.path)) {
        // A copy, because assigning store.path destroys the pending value the pointer refers to,
        // while its directories are still needed for merge_source.
        MemoryPathPending taken = *pending;
        store.path = MemoryPathResolved{memory_store_path_for(taken.state_dir, taken.working_dir)};
        store.merge_source = std::pair{std::move(taken.state_dir), std::move(taken.working_dir)};
    }
    if (const auto* resolved = std::get_if<MemoryPathResolved>(&store.path))
        return resolved->file;
    return std::nullopt;
}

std::optional<fs::path> memory_store_path_locked(MemoryStores& stores, MemoryScope scope)
{
    const std::lock_guard guard(stores.mutex);
    return memory_store_path(stores.at(scope));
}

void memory_store_clear(MemoryStore& store)
{
    store.facts.clear();
    store.key_index.clear();
    store.word_index = {};
    store.revisions.clear();
    store.line_count = 0;
    store.bad_line_count = 0;
}

bool memory_store_reload(MemoryStore& store, MemoryScope scope)
{
    const std::optional<fs::path> path = memory_store_path(store);
    if (!path)
        return false;
    const Result<platform::PathFacts> facts = platform::path_facts(*path, platform::FollowLinks::Yes);
    if (!facts) {
        // Without a stamp the store stays as it is and no change is reported, so a file that stays
        // missing counts as a replacement once, at the reload that first misses it.
        if (!store.stamp_present)
            return false;
        memory_store_clear(store);
        store.stamp_present = false;
        store.load_failed = facts.error().kind() != ErrorKind::NotFound;
        return true;
    }
    if (store.stamp_present && store.stamp_size == facts->size && store.stamp_modified == facts->modified_ns)
        return false;
    memory_store_clear(store);
    // The stamp comes from before the read: if the file grows in between, the next reload sees
    // another size and reads again. The other order could record the new size for old contents.
    store.stamp_present = true;
    store.stamp_size = facts->size;
    store.stamp_modified = facts->modified_ns;
    const Result<std::string> bytes = state::read_text_file(path->string(), size_t(MEMORY_FILE_MAX_BYTES));
    if (!bytes) {
        // Dropping the stamp makes the next reload try again even if the file's size and time stay
        // the same.
        store.stamp_present = false;
        store.load_failed = true;
        return true;
    }
    store.load_failed = false;
    // Line by line over the bytes: a line that is not UTF-8 is one bad line, not a lost file.
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (stores_blank_line(line))
            continue;
        ++store.line_count;
        std::optional<MemoryLine> parsed = memory_line_parse(line);
        if (!parsed) {
            ++store.bad_line_count;
            continue;
        }
        memory_store_insert(store, memory_fact_from_line(std::move(*parsed), scope));
    }
    return true;
}

bool memory_stores_reload(MemoryStores& stores, MemoryScope scope)
{
    std::optional<std::pair<fs::path, fs::path>> source;
    std::optional<fs::path> path;
    {
        const std::lock_guard guard(stores.mutex);
        MemoryStore& store = stores.at(scope);
        // Resolving first fills merge_source; taken before that it would be empty, and the merged
        // flag would then rule out adoption.
        path = memory_store_path(store);
        if (!store.merged) {
            // Set under the mutex before the adoption runs, so two threads cannot both take the
            // source.
            store.merged = true;
            source = std::exchange(store.merge_source, std::nullopt);
        }
    }
    // Outside the mutex: the adoption takes the memory file lock.
    if (source && path)
        memory_adopt_other_files(*path, source->first, source->second);
    const std::lock_guard guard(stores.mutex);
    return memory_store_reload(stores.at(scope), scope);
}

void memory_store_insert(MemoryStore& store, MemoryFact fact)
{
    // try_emplace keeps the first text seen for a key and revision; a later line with the same
    // pair does not change it.
    if (!fact.deleted)
        store.revisions.try_emplace(std::pair{fact.key, fact.revision}, fact.text);
    if (const auto found = store.key_index.find(fact.key); found != store.key_index.end()) {
        const uint32_t position = uint32_t(found->second);
        // The old fact must still be in place here: its word sets tell which postings to remove.
        // The position does not change, so key_index stays valid.
        store_word_index_remove(store.word_index, store.facts[position], position);
        store_word_index_add(store.word_index, fact, position);
        store.facts[position] = std::move(fact);
        return;
    }
    store.key_index.emplace(fact.key, store.facts.size());
    store_word_index_add(store.word_index, fact, uint32_t(store.facts.size()));
    store.facts.push_back(std::move(fact));
}

const StoreWordIndex& memory_store_word_index(MemoryStore& store)
{
    // Only the lengths are compared, so a change that keeps the length, like the replacement in
    // memory_store_insert, has to update the index itself.
    if (store.word_index.covered != store.facts.size())
        store.word_index = store_word_index_build(store.facts);
    return store.word_index;
}

std::vector<MemoryFact> memory_stores_refresh_both(MemoryStores& stores)
{
    memory_stores_reload(stores, MemoryScope::Project);
    memory_stores_reload(stores, MemoryScope::Global);
    return memory_facts_live_sorted(stores);
}

std::vector<MemoryFact> memory_facts_live_sorted(MemoryStores& stores)
{
    std::vector<MemoryFact> live;
    {
        const std::lock_guard guard(stores.mutex);
        for (const MemoryStore& store : stores.stores)
            for (const MemoryFact& fact : store.facts)
                if (!fact.deleted)
                    live.push_back(fact);
    }
    // Project facts at 5 and 7 and a global one at 9 come out as 7, 5, 9; equal times keep the
    // order of the store.
    std::stable_sort(live.begin(), live.end(), [](const MemoryFact& a, const MemoryFact& b) {
        if (a.scope != b.scope)
            return a.scope == MemoryScope::Project;
        return a.at > b.at;
    });
    return live;
}

Result<state::FileLock> memory_store_lock(MemoryStores& stores, MemoryScope scope)
{
    const std::optional<fs::path> path = memory_store_path_locked(stores, scope);
    if (!path)
        return std::unexpected(Error::invalid(std::string("the ") + memory_scope_word(scope) + " memory is off"));
    bool merged = false;
    {
        const std::lock_guard guard(stores.mutex);
        merged = stores.at(scope).merged;
    }
    // Has to come before the lock below, because adoption takes the memory file lock itself.
    if (!merged)
        memory_stores_reload(stores, scope); // the first write also adopts other files
    fs::path dir = path->parent_path();
    if (dir.empty())
        dir = ".";
    if (Result<void> made = platform::create_directories(dir, 0700); !made)
        return std::unexpected(Error(made.error().kind(), "could not make " + dir.string() + ": "
                                                              + platform::error_system_text(made.error())));
    return state::data_lock_acquire(dir, "the memory", 10);
}

} // namespace quarnel::agent
