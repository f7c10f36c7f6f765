// agent/memory/stores.h: the session's two memory stores (project, global), each kept in step
// with its file; listing live facts; the cross-process lock a writer changes a file under. Any
// thread: the stores live behind one mutex, and no operation here holds it while it waits for
// the memory file lock.
#pragma once

#include "agent/memory/fact.h"
#include "agent/memory/word_index.h"
#include "platform/error.h"
#include "state/fs/file_lock.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::agent {

// The memory file of a store: not resolved yet (state directory, working directory), resolved,
// or off (the store has no file).
struct MemoryPathPending {
    std::filesystem::path state_dir;
    std::filesystem::path working_dir;
};
struct MemoryPathResolved {
    std::filesystem::path file;
};
struct MemoryPathOff {};
using MemoryPathState = std::variant<MemoryPathPending, MemoryPathResolved, MemoryPathOff>;

struct MemoryStore {
    MemoryPathState path = MemoryPathOff{};
    // The file's metadata at the last load.
    bool stamp_present = false;
    uint64_t stamp_size = 0;
    int64_t stamp_modified = 0; // nanoseconds
    // One fact per key, in order of the key's first line; the last line of a key decides it.
    std::vector<MemoryFact> facts;
    std::unordered_map<std::string, size_t> key_index; // key -> position in `facts`
    // The words of the live facts; kept by the insert, clear and rewrite below, which are the
    // only changes made to `facts`.
    StoreWordIndex word_index;
    // (key, revision) -> text of every live line seen since the last load.
    std::map<std::pair<std::string, uint32_t>, std::string> revisions;
    uint64_t line_count = 0;     // non-blank lines since the last load (appends add to it)
    uint64_t bad_line_count = 0; // of them, the lines that did not parse
    // Set when the last load could not read the file: the store is then not the file's picture,
    // and a rewrite from it would lose facts, so none is made until a load succeeds.
    bool load_failed = false;
    // (state directory, working directory) for the adoption of other memory files; filled by the
    // path's resolution and taken once.
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> merge_source;
    bool merged = false;
};

// The most bytes of a memory file a load reads.
inline constexpr uint64_t MEMORY_FILE_MAX_BYTES = uint64_t(256) << 20;

struct MemoryStores {
    std::mutex mutex;
    std::array<MemoryStore, 2> stores; // indexed by MemoryScope
    // The directory of the global memory file and of auth.json, for the admission check.
    std::optional<std::filesystem::path> config_dir;

    MemoryStore& at(MemoryScope scope) { return stores[size_t(scope)]; }
};

// The stores of a session: the project store resolves its file (under `state_dir`) on first use;
// the global store has `global_file`, or none when global memory is off.
void memory_stores_init(MemoryStores& stores, const std::filesystem::path& state_dir,
                        const std::filesystem::path& working_dir,
                        const std::optional<std::filesystem::path>& global_file,
                        const std::optional<std::filesystem::path>& config_dir);

// The store's file, resolving a pending path once; none when the store is off. The caller holds
// the stores' mutex.
std::optional<std::filesystem::path> memory_store_path(MemoryStore& store);
// The same under the stores' mutex, handed out as a copy.
std::optional<std::filesystem::path> memory_store_path_locked(MemoryStores& stores, MemoryScope scope);

// Reloads the store when its file's size or last-write time changed; answers whether the facts
// were replaced. The caller holds the stores' mutex. Adopting other memory files is not done
// here (it takes the memory file lock, which is never taken under the mutex): the stores' own
// reload below does it first.
bool memory_store_reload(MemoryStore& store, MemoryScope scope);

// Adopts the repository's other memory files into the scope's file once per store (only the
// project store has any), then reloads it; both steps take and release the mutex themselves.
// Answers whether the facts were replaced.
bool memory_stores_reload(MemoryStores& stores, MemoryScope scope);

// Puts the fact in place of the fact with its key, or appends it; records a live line's text.
void memory_store_insert(MemoryStore& store, MemoryFact fact);

// The store's word index, built afresh when the fact list changed in a way it did not follow.
// The caller holds the stores' mutex.
const StoreWordIndex& memory_store_word_index(MemoryStore& store);

// Reloads the project store then the global one, and lists the live facts.
std::vector<MemoryFact> memory_stores_refresh_both(MemoryStores& stores);

// Copies of the live facts, project first, each scope newest `at` first.
std::vector<MemoryFact> memory_facts_live_sorted(MemoryStores& stores);

// The memory lock of the scope's file: "the {} memory is off", "could not make {}: {}", or the
// lock's own error ("the memory is being written by another quarnel: try again" after 10 s).
// Call without holding the stores' mutex.
Result<state::FileLock> memory_store_lock(MemoryStores& stores, MemoryScope scope);

// Empties a store's facts and counters.
void memory_store_clear(MemoryStore& store);

} // namespace quarnel::agent
