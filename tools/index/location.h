// tools/index/location.h: where a project's code index lives (its directory, `index.v4.bin`, the
// lock file beside the directory that serialises builds and removals across processes), and what
// changed in the project since the index was built. Any thread; the change scan only reads the
// opened index.
#pragma once

#include "tools/index/reader.h"

#include "platform/error.h"
#include "state/fs/file_lock.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace quarnel::tools {

// How long a build or removal waits for another process's build.
inline constexpr uint64_t INDEX_LOCK_WAIT_SECONDS = 600;
inline constexpr std::string_view INDEX_LOCK_NAME = "the code index";

// The index directory of a project: the state directory, "index", and the 16 hex digits of
// `lock_name_for_key` of the project root.
std::filesystem::path code_index_dir(const std::filesystem::path& state_dir, const std::filesystem::path& project_root);
// The directory joined with `index.v4.bin`.
std::filesystem::path code_index_path(const std::filesystem::path& index_dir);
// The lock file: beside the directory, named after its last component and ".lock" ("index"
// when that component is missing or not UTF-8).
std::filesystem::path code_index_lock_path(const std::filesystem::path& index_dir);
// Whether an index of this or an earlier format is there (index.v4.bin, index.bin, index.v2.bin
// or index.v3.bin).
bool code_index_exists(const std::filesystem::path& index_dir);

// The identity of `index.v4.bin`, to notice that another process replaced it.
struct CodeIndexFileIdentity {
    bool exists = false;
    uint64_t size = 0;
    uint64_t modified_ns = 0;
    bool operator==(const CodeIndexFileIdentity&) const = default;
};
CodeIndexFileIdentity code_index_file_identity(const std::filesystem::path& index_dir);

// Takes the index lock, waiting up to 600 seconds; the wait's TimedOut error names "the code
// index", a raised `cancel` gives "the code index lock wait cancelled".
Result<state::FileLock> code_index_lock(const std::filesystem::path& index_dir, const std::atomic<bool>* cancel,
                                        uint64_t wait_seconds = INDEX_LOCK_WAIT_SECONDS);
// Removes index files of every format version but "index.bin", and temporary files; errors are
// ignored.
void code_index_remove_files(const std::filesystem::path& index_dir);

// One path's metadata, links followed; absent (size and time 0) on any error.
struct FileStat {
    bool present = false;
    uint64_t size = 0;
    uint64_t modified_ns = 0;
    bool operator==(const FileStat&) const = default;
};
std::vector<FileStat> stat_files(const std::vector<std::filesystem::path>& paths);
// The same, on up to 4 threads from 4096 paths on; the results in the order of the list.
std::vector<FileStat> stat_files_parallel(const std::vector<std::filesystem::path>& paths);
// The number of threads `stat_files_parallel` uses for `count` paths on `processors`.
unsigned stat_threads_for(size_t count, unsigned processors);

struct OverlayRecords;

// The slot where a set of changes keeps its files' records (tools/index/overlay.h), under its
// own reader-writer lock. A copy starts empty (the copy's files may differ), and the slot plays
// no part in comparing changes.
struct OverlayRecordsCache {
    OverlayRecordsCache() = default;
    OverlayRecordsCache(const OverlayRecordsCache&) {}
    OverlayRecordsCache& operator=(const OverlayRecordsCache&)
    {
        clear();
        return *this;
    }
    bool operator==(const OverlayRecordsCache&) const { return true; }
    void clear()
    {
        const std::unique_lock hold(lock);
        records.reset();
    }
    mutable std::shared_mutex lock;
    mutable std::shared_ptr<const OverlayRecords> records;
};

// What changed since a build: ascending file numbers changed and deleted, and the paths added
// (in `path_order_compare` order, which is the walk's). Shared read-only once published; a change
// is made on a copy (`overlay_copy`, with an empty records cache) that replaces it.
struct IndexOverlay {
    std::vector<uint32_t> changed;
    std::vector<uint32_t> removed;
    std::vector<std::string> added;
    OverlayRecordsCache cache;
    bool operator==(const IndexOverlay&) const = default;
};
// A copy of the three lists with an empty records cache.
IndexOverlay overlay_copy(const IndexOverlay& overlay);
// Inserts a path into `added` (kept in path order, once); empties the cache.
void overlay_mark_added(IndexOverlay& overlay, std::string_view path);
// Moves a file number from `removed` (when there) into `changed` (kept ascending, once); empties
// the cache.
void overlay_mark_changed(IndexOverlay& overlay, uint32_t file);
// The number of changes, held at the largest u32.
uint32_t changes_count(const IndexOverlay& changes);

// Walks the project with its ignore rules and merges it with the table of files.
IndexOverlay code_index_changes(const OpenedCodeIndex& index, const std::filesystem::path& project_root);

// Removes stale files of the index directory: temporary index files older than a day, old index
// files older than 30 days; never the current index.
void sweep_stale_index_files(const std::filesystem::path& index_dir, uint64_t now_unix_seconds);

} // namespace quarnel::tools
