/*
 * Settles where a project's index and its lock live, and finds how the project differs from an
 * opened index. `code_index_changes` walks the project beside the index's sorted paths, then stats
 * the files found in both, and returns sorted lists of changed, removed and added files. The mark
 * functions insert into those lists by binary search, so they depend on that order. The rest
 * guards the index directory with a lock and clears out old files.
 */
#include "tools/index/location.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/flock.h"
#include "platform/thread_start.h"
#include "state/fs/path_key.h"
#include "state/walk/project_walker.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t LOCATION_PARALLEL_FROM = 4096;
constexpr unsigned LOCATION_THREADS_MAX = 4;
constexpr size_t LOCATION_STAT_STACK = 256u << 10;

} // namespace

// The directory's name is derived from the root's text, so two spellings of one root are two
// different keys here.
fs::path code_index_dir(const fs::path& state_dir, const fs::path& project_root)
{
    return state_dir / "index" / state::lock_name_for_key(project_root.string());
}

fs::path code_index_path(const fs::path& index_dir) { return index_dir / INDEX_FILE_NAME; }

// The lock stands beside the index directory, not in it, so clearing that directory leaves the
// lock alone: `a/b` and `a/b/` both give `a/b.lock`. A name that cannot be used falls back to
// `index`, and a bare `x` gives `./x.lock`.
fs::path code_index_lock_path(const fs::path& index_dir)
{
    fs::path dir = index_dir;
    if (!dir.empty() && !dir.has_filename())
        dir = dir.parent_path(); // a trailing '/'
    std::string name = dir.filename().string();
    if (name.empty() || name == "." || name == ".." || !text::utf8_is_valid(name))
        name = "index";
    const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    return parent / (name + ".lock");
}

bool code_index_exists(const fs::path& index_dir)
{
    for (const char* name : {"index.v4.bin", "index.bin", "index.v2.bin", "index.v3.bin"})
        if (platform::path_facts(index_dir / name, platform::FollowLinks::Yes))
            return true;
    return false;
}

// A missing or unreadable index gives the empty identity. Otherwise size and modification time
// stand for the content, with times before 1970 clamped to 0 so that the unsigned value does not
// wrap.
CodeIndexFileIdentity code_index_file_identity(const fs::path& index_dir)
{
    const Result<platform::PathFacts> st = platform::path_facts(code_index_path(index_dir), platform::FollowLinks::Yes);
    if (!st)
        return {};
    return {true, st->size, uint64_t(std::max<int64_t>(0, st->modified_ns))};
}

Result<state::FileLock> code_index_lock(const fs::path& index_dir, const std::atomic<bool>* cancel, uint64_t wait_seconds)
{
    const fs::path lock_path = code_index_lock_path(index_dir);
    if (lock_path.has_parent_path())
        QUARNEL_TRY(platform::create_directories(lock_path.parent_path(), 0700));
    platform::Fd file = QUARNEL_TRY(platform::open_read_write_create(lock_path));
    // The wait of state::file_lock_wait, with the build's cancel flag looked at between tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    // The pause doubles from 2 ms through 4, 8, 16 and 32 and then stays at 50, so a short wait
    // ends quickly and a long one costs few tries.
    auto step = std::chrono::milliseconds(2);
    for (;;) {
        const platform::LockTry attempt = QUARNEL_TRY(platform::try_lock_exclusive(file));
        switch (attempt) {
        case platform::LockTry::Locked:
            return state::FileLock(std::move(file));
        // Without lock support the caller gets an empty lock and goes on, rather than an error.
        case platform::LockTry::NotSupported:
            return state::FileLock();
        case platform::LockTry::Busy:
            break;
        }
        if (cancel && cancel->load())
            return std::unexpected(Error(ErrorKind::Cancelled, std::string(INDEX_LOCK_NAME) + " lock wait cancelled"));
        const auto now = std::chrono::steady_clock::now();
        // The lock has been tried once by now, so a wait of 0 seconds means a single attempt.
        if (now >= deadline)
            return std::unexpected(Error(ErrorKind::TimedOut, state::lock_busy_message(INDEX_LOCK_NAME)));
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(step, deadline - now));
        step = std::min(step * 2, std::chrono::milliseconds(50));
    }
}

void code_index_remove_files(const fs::path& index_dir)
{
    // Names are gathered first and removed after the listing, so the directory does not change
    // while it is being read. Failed removals are passed over.
    std::vector<std::string> doomed;
    (void)platform::list_directory(index_dir, std::numeric_limits<size_t>::max(), [&](const platform::DirEntry& entry) {
        const std::string& name = entry.name;
        if (!text::utf8_is_valid(name))
            return true;
        if ((name.size() >= 4 && name.ends_with(".tmp")) ||
            (name.size() >= 7 && name.starts_with("index.v") && name.ends_with(".bin")))
            doomed.push_back(name);
        return true;
    });
    for (const std::string& name : doomed)
        (void)platform::remove_file(index_dir / name);
}

std::vector<FileStat> stat_files(const std::vector<fs::path>& paths)
{
    std::vector<FileStat> out;
    out.reserve(paths.size());
    for (const fs::path& path : paths) {
        const Result<platform::PathFacts> st = platform::path_facts(path, platform::FollowLinks::Yes);
        // A failed stat still adds an entry, marked as not present, so that result i belongs to
        // path i.
        out.push_back(st ? FileStat{true, st->size, uint64_t(std::max<int64_t>(0, st->modified_ns))} : FileStat{});
    }
    return out;
}

// Small sets stay on the calling thread, where starting threads would cost more than it gains:
// 4095 paths give 1 thread, 5000 paths on eight processors give 4.
unsigned stat_threads_for(size_t count, unsigned processors)
{
    if (count < LOCATION_PARALLEL_FROM || processors <= 1)
        return 1;
    return std::min(processors, LOCATION_THREADS_MAX);
}

std::vector<FileStat> stat_files_parallel(const std::vector<fs::path>& paths)
{
    const unsigned threads = stat_threads_for(paths.size(), platform::processor_count());
    if (threads == 1)
        return stat_files(paths);
    // Rounded up so that no path is left over: 4097 paths on 4 threads make chunks of 1025, 1025,
    // 1025 and 1022.
    const size_t chunk = (paths.size() + threads - 1) / threads;
    // Sized in full before any thread starts; each thread fills its own slot, so no lock is
    // needed, and joining the slots in order restores the order of the paths.
    std::vector<std::vector<FileStat>> parts(threads);
    std::vector<platform::JoinableThread> running;
    for (unsigned t = 0; t < threads; ++t) {
        const size_t begin = std::min(paths.size(), t * chunk);
        const size_t end = std::min(paths.size(), begin + chunk);
        auto body = [&paths, &parts, t, begin, end] {
            parts[t] = stat_files(std::vector<fs::path>(paths.begin() + long(begin), paths.begin() + long(end)));
        };
        Result<platform::JoinableThread> started = platform::thread_start_joinable(LOCATION_STAT_STACK, body);
        if (started)
            running.push_back(std::move(*started));
        else
            body(); // no thread to be had: this chunk on the calling thread
    }
    // The threads hold references to `paths` and `parts`, so all must have ended before the parts
    // are read or this function returns.
    for (platform::JoinableThread& thread : running)
        thread.join();
    std::vector<FileStat> out;
    out.reserve(paths.size());
    for (std::vector<FileStat>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Copies the three lists but starts with an empty cache.
IndexOverlay overlay_copy(const IndexOverlay& overlay)
{
    return IndexOverlay{overlay.changed, overlay.removed, overlay.added, {}};
}

// Adding a path twice leaves one entry. The cache is emptied either way, since a repeated mark can
// mean that the file's content changed again.
void overlay_mark_added(IndexOverlay& overlay, std::string_view path)
{
    const auto at = std::lower_bound(overlay.added.begin(), overlay.added.end(), path,
                                     [](const std::string& a, std::string_view b) { return path_order_compare(a, b) < 0; });
    if (at == overlay.added.end() || *at != path)
        overlay.added.insert(at, std::string(path));
    overlay.cache.clear();
}

// A file that was listed as removed and is marked now has come back, so it leaves that list first;
// a number must not stand in both.
void overlay_mark_changed(IndexOverlay& overlay, uint32_t file)
{
    const auto gone = std::lower_bound(overlay.removed.begin(), overlay.removed.end(), file);
    if (gone != overlay.removed.end() && *gone == file)
        overlay.removed.erase(gone);
    const auto at = std::lower_bound(overlay.changed.begin(), overlay.changed.end(), file);
    if (at == overlay.changed.end() || *at != file)
        overlay.changed.insert(at, file);
    overlay.cache.clear();
}

uint32_t changes_count(const IndexOverlay& changes)
{
    const uint64_t n = uint64_t(changes.changed.size()) + changes.removed.size() + changes.added.size();
    // Summed in 64 bits and capped at the largest 32-bit value instead of wrapping round to a
    // small count.
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(n);
}

// A merge of two sequences, which works because the walk yields paths in the order of
// `path_order_compare`. With a, b, d in the index and a, c, d on disk, a and d match, b is removed
// and c is added.
IndexOverlay code_index_changes(const OpenedCodeIndex& index, const fs::path& project_root)
{
    IndexOverlay changes;
    std::vector<uint32_t> matched;
    std::vector<fs::path> matched_paths;
    size_t t = 0;
    const size_t count = index.file_count();
    state::ProjectWalker walker = state::walk_project_files(project_root, state::HonourIgnores::Yes);
    while (std::optional<state::WalkedFile> file = state::walk_next(walker)) {
        if (!text::utf8_is_valid(file->relative_path))
            continue; // names that are not UTF-8 are never indexed
        bool found = false;
        while (t < count) {
            const int cmp = path_order_compare(index.path_of(t), file->relative_path);
            if (cmp < 0) {
                changes.removed.push_back(uint32_t(t++));
            } else if (cmp == 0 && index.path_of(t) == file->relative_path) {
                matched.push_back(uint32_t(t++));
                matched_paths.push_back(std::move(file->full_path));
                found = true;
                break;
            } else {
                break;
            }
        }
        if (!found)
            changes.added.push_back(std::move(file->relative_path));
    }
    // Index entries left when the walk ends sort after the last walked file, so they are gone or
    // no longer walked.
    for (; t < count; ++t)
        changes.removed.push_back(uint32_t(t));
    const std::vector<FileStat> stats = stat_files_parallel(matched_paths);
    for (size_t i = 0; i < matched.size(); ++i) {
        const IndexFileRecord& record = index.files[matched[i]];
        // A file that vanished between the walk and the stat counts as changed here, not as
        // removed. Content is not read: a different size or time is enough.
        if (!stats[i].present || stats[i].size != record.size || stats[i].modified_ns != record.modified_ns)
            changes.changed.push_back(matched[i]);
    }
    return changes;
}

void sweep_stale_index_files(const fs::path& index_dir, uint64_t now_unix_seconds)
{
    constexpr uint64_t DAY = 86400;
    constexpr uint64_t MONTH = 2592000;
    std::vector<std::string> doomed;
    (void)platform::list_directory(index_dir, std::numeric_limits<size_t>::max(), [&](const platform::DirEntry& entry) {
        const std::string& name = entry.name;
        if (name.size() < 7 || name == INDEX_FILE_NAME || entry.modified_ns < 0)
            return true;
        // A modification time in the future is clamped to now and gives age 0, so a wrong clock
        // does not make a new file look old.
        const uint64_t age = now_unix_seconds - std::min<uint64_t>(now_unix_seconds, uint64_t(entry.modified_ns) / 1000000000ull);
        const bool temp = name.starts_with("index.v") && name.ends_with(".tmp");
        const bool old = (name.starts_with("index.v") && name.ends_with(".bin")) || name == "index.bin";
        // Temporary files get a day, as a running build may still be writing one; older index
        // files get thirty days. The current index was skipped above, whatever its age.
        if ((temp && age > DAY) || (old && age > MONTH))
            doomed.push_back(name);
        return true;
    });
    for (const std::string& name : doomed)
        (void)platform::remove_file(index_dir / name);
}

} // namespace quarnel::tools
