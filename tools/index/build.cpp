/*
 * Builds the code index of a project and holds the file reading rule that definition search
 * shares. The locked entry point creates the index folder, takes the lock, and either opens an
 * index finished during the wait or appends exclusion rules and runs the file builder. The builder
 * passes walked files on to a list of selected ones, whose position numbers each file in the shard
 * tables and in the table of files, so that order must hold from selection to writing. Reader
 * threads share only a shard counter, a stop flag and the progress count, and are joined before
 * their shards are merged. Failures travel back as an error, with a refusal attached when the tree
 * is too large.
 */
#include "tools/index/build.h"

#include "tools/index/ignore_append.h"

#include "tools/index/location.h"
#include "tools/index/shards.h"
#include "tools/index/tables.h"

#include "platform/dir_lookup.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/thread_name.h"
#include "platform/thread_start.h"
#include "state/fs/atomic_write.h"
#include "state/walk/project_walker.h"
#include "text/code_language.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t BUILD_TEXT_PROBE = 8192;
constexpr size_t BUILD_THREADS_MOST = 8;
constexpr size_t BUILD_SHARDS_PER_THREAD = 4;
constexpr int BUILD_TEMP_TRIES = 17;
// Bounds how long a refusal gathers advice. When it runs out, the advice is rendered from the
// files added so far, so it may cover only part of the tree.
constexpr auto BUILD_ADVICE_TIME = std::chrono::milliseconds(250);

IndexBuildFailure build_failure(Error error) { return {std::move(error), std::nullopt}; }
IndexBuildFailure build_cancelled(std::string_view text) { return {Error(ErrorKind::Cancelled, std::string(text)), std::nullopt}; }
bool build_cancel_set(const IndexBuildContext& context) { return context.cancel && context.cancel->load(); }

IndexBuildFailure build_refused(Refusal refusal)
{
    // The message is copied out before the next line moves the refusal away.
    Error error(ErrorKind::Io, refusal.message);
    return {std::move(error), std::move(refusal)};
}

// The file-count refusal: the 500,000 collected files and the one past the limit.
IndexBuildResult<Refusal> build_refusal_over_count(const std::vector<state::WalkedFile>& collected,
                                                   const state::WalkedFile& extra, const std::atomic<bool>* cancel)
{
    std::vector<fs::path> paths;
    paths.reserve(collected.size() + 1);
    // The extra file takes slot 0, so `paths[i]` belongs to `collected[i - 1]` for i of 1 and up.
    // Being first, it is also the last to be lost when time runs out.
    paths.push_back(extra.full_path);
    for (const state::WalkedFile& file : collected)
        paths.push_back(file.full_path);
    const std::vector<FileStat> stats = stat_files_parallel(paths);
    // The clock starts after the parallel stat, whose time is therefore not charged to the advice.
    const auto deadline = std::chrono::steady_clock::now() + BUILD_ADVICE_TIME;
    ExclusionAdvice advice;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (cancel && cancel->load())
            return std::unexpected(build_cancelled("stopped"));
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        const std::string_view relative = i == 0 ? std::string_view(extra.relative_path) : collected[i - 1].relative_path;
        // Capped, so that one enormous file weighs no more in the advice than the largest file the
        // index would read.
        exclusion_advice_add_file(advice, relative, std::min<uint64_t>(stats[i].size, INDEX_FILE_MAX));
    }
    return exclusion_advice_render(advice, refusal_files_line(advice.total_files), RefusalLimit::Files);
}

// Appends one 24-byte file record and its path (cut on a character boundary).
void build_file_record_append(std::string& table, std::string& paths, const SelectedFile& file, bool indexed,
                              uint8_t language)
{
    // Only the stored path is shortened; the caller's `file.path` stays whole and was used for
    // reading.
    std::string_view path = file.path;
    if (path.size() > INDEX_PATH_MAX)
        path = path.substr(0, text::utf8_floor_boundary(path, INDEX_PATH_MAX));
    // The offset is taken before the path is appended, so it points at the path's first byte.
    // Paths have no separator: `a.c` then `src/b.c` give offset 0 with length 3, then offset 3
    // with length 7. The fields add up to 4 + 2 + 1 + 1 + 8 + 8 = 24 bytes.
    put_le32(table, uint32_t(paths.size()));
    put_le16(table, uint16_t(path.size()));
    table += char(indexed ? 1 : 0);
    table += char(language);
    put_le64(table, file.size);
    put_le64(table, file.modified_ns);
    paths.append(path);
}

// Removes the temporary file on every way out but success.
struct BuildTempGuard {
    fs::path path;
    // Set only once the rename has succeeded.
    bool keep = false;
    // The path stays empty until the file has been created, so a build that fails to create one
    // removes nothing.
    ~BuildTempGuard()
    {
        if (!keep && !path.empty())
            (void)platform::remove_file(path);
    }
};

// Joins the reading threads on every way out; when the build leaves early they are told to stop
// first.
struct BuildPoolGuard {
    // The guard holds references, so it must be declared after the pool and the flag: it is then
    // destroyed first, while both still exist.
    std::vector<platform::JoinableThread>& pool;
    std::atomic<bool>& stop;
    bool stop_on_exit = true;
    ~BuildPoolGuard()
    {
        // Without the flag the joins would wait until the readers had worked through the remaining
        // shards.
        if (stop_on_exit)
            stop.store(true);
        for (platform::JoinableThread& thread : pool)
            thread.join();
    }
};

// A count given in the context is taken as it is, without the cap of 8. Otherwise 16 cores give 8
// threads, and the 0 that `hardware_concurrency` may return for an unknown count becomes 1.
size_t build_thread_count(const IndexBuildContext& context)
{
    if (context.threads != 0)
        return context.threads;
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, BUILD_THREADS_MOST);
}

// Several shards per thread let a thread that finishes early take more work. With 8 threads and
// the usual 4 shards each, 1000 files ask for 32 shards, 10 files for 10, and an empty tree for 0.
size_t build_shard_count(const IndexBuildContext& context, size_t files)
{
    const size_t per_thread = context.shards_per_thread != 0 ? context.shards_per_thread : BUILD_SHARDS_PER_THREAD;
    return std::min(files, build_thread_count(context) * per_thread);
}

// Reads every file of one shard once: its trigrams, words and symbols into the shard's tables.
// Sets `stop` when the build is cancelled.
void build_shard_read(const IndexBuildContext& context, const std::vector<SelectedFile>& selected, BuildShard& shard,
                      ShardScratch& scratch, std::string& buffer, std::atomic<bool>& stop)
{
    WordTables words;
    // Each file starts as unread; only a successful read below replaces the mark. Entries are
    // indexed from the shard's first file, so file 12 of a shard starting at 10 is entry 2.
    shard.text_bytes.assign(shard.end - shard.first, SHARD_FILE_UNREAD);
    for (uint32_t f = shard.first; f < shard.end; ++f) {
        // Raising `stop` also ends the other readers. The shard is left without its finishing
        // step, which is acceptable only because the builder tests the flag before it touches the
        // shards.
        if (build_cancel_set(context) || stop.load()) {
            stop.store(true);
            return;
        }
        const SelectedFile& file = selected[f];
        if (read_indexable_text(context.project_root / file.path, buffer)) {
            // The length actually read, which can differ from the size seen at selection; the
            // later budget check relies on it.
            shard.text_bytes[f - shard.first] = buffer.size();
            scratch.add_text(f, buffer);
            index_words_of_file(words, &shard.symbols, &shard.names, f, file.path, buffer);
        }
        // Files that turned out not to be text count too, so that progress can reach
        // `files_total`.
        if (context.files_done)
            context.files_done->fetch_add(1);
    }
    build_shard_finish(scratch, shard, words);
}

// A clock before the epoch gives 0, since a negative value cast to unsigned would become a huge
// time.
uint64_t build_now_ms()
{
    const int64_t ns = platform::wall_clock_ns();
    return ns < 0 ? 0 : uint64_t(ns / 1000000);
}

} // namespace

namespace {

// What the text rule looks at before a file is opened.
struct EntryTypeAndSize {
    platform::EntryType type = platform::EntryType::Other;
    uint64_t size = 0;
};

// The read of `read_indexable_text` once the path's own facts (a link not followed) are known;
// `open` opens it for reading without following a link. `buffer` is left as it stands when the
// file is not text.
template <class Open>
bool read_text_into(EntryTypeAndSize seen_facts, const Open& open, std::string& buffer)
{
    // Tested before opening, so that something other than a regular file, or a file already too
    // large, is not opened at all.
    if (seen_facts.type != platform::EntryType::File || seen_facts.size > INDEX_FILE_MAX)
        return false;
    Result<platform::Fd> file = open();
    if (!file)
        return false;
    // Asked again of the open handle, because the path may have come to name something else since
    // its facts were taken.
    const Result<platform::EntryType> type = platform::open_file_type(*file);
    if (!type || *type != platform::EntryType::File)
        return false;
    // Room for one byte more than the size seen, so that a file grown since shows it. The buffer
    // keeps its earlier length where it is longer, so its bytes are not zeroed again for every
    // file of a search; the reads overwrite them and the end is cut below.
    const size_t seen = size_t(seen_facts.size);
    if (buffer.size() < seen + 1)
        buffer.resize(seen + 1);
    size_t total = 0;
    // For a size seen of 100, room is 101 and one read of 100 bytes ends the loop. Had the file
    // grown to 150, the first read could fill 101, room would double to 202, and the next 49 bytes
    // would end it. A short read before the size seen just continues, and a read of 0 ends a file
    // that shrank.
    for (size_t room = seen + 1;;) {
        if (total == room) {
            // Room is then one byte past the limit and full, which proves the file too long; the
            // test after the loop rejects it.
            if (room > INDEX_FILE_MAX)
                break;
            room = std::min<size_t>(room * 2, INDEX_FILE_MAX + 1);
            if (buffer.size() < room)
                buffer.resize(room);
        }
        const Result<size_t> got = platform::read_some(file->get(), std::span<char>(buffer.data() + total, room - total));
        if (!got)
            return false;
        if (*got == 0)
            break;
        total += *got;
        // A read that stops short once the size seen is in has met the end: the file was read
        // whole without asking once more for nothing.
        if (total < room && total >= seen)
            break;
    }
    if (total > INDEX_FILE_MAX)
        return false;
    // Cuts off bytes left from an earlier, longer file, so the zero byte probe sees only this one.
    // An empty file passes as text.
    buffer.resize(total);
    return std::memchr(buffer.data(), 0, std::min(total, BUILD_TEXT_PROBE)) == nullptr;
}

} // namespace

bool read_indexable_text(const fs::path& path, std::string& buffer)
{
    const Result<platform::PathFacts> st = platform::path_facts(path, platform::FollowLinks::No);
    if (st && read_text_into({st->type, st->size}, [&] { return platform::open_read_only_no_follow(path); }, buffer))
        return true;
    // A failed read may leave part of this file or the whole of an earlier one in the buffer;
    // clearing keeps a caller from taking it for this file's text.
    buffer.clear();
    return false;
}

bool read_indexable_text_at(const platform::Fd& dir, std::string_view relative, std::string& buffer)
{
    const Result<std::optional<platform::HandleFacts>> st = platform::entry_facts_at(dir, relative);
    // The facts can be an error or an empty answer; both count as not text, and both must be ruled
    // out before the double dereference.
    if (st && *st &&
        read_text_into({(*st)->type, (*st)->size}, [&] { return platform::open_read_only_no_follow_at(dir, relative); },
                       buffer))
        return true;
    buffer.clear();
    return false;
}

// Serves both budget checks of the builder: the one on sizes from stat and the one on bytes read.
// The offending file is visited first, then `selected[i - 1]`, so a loop cut short by the deadline
// still tends to include it.
IndexBuildResult<Refusal> index_refusal_over_budget(const std::vector<SelectedFile>& selected, std::string_view offending,
                                                    uint64_t offending_size, const std::atomic<bool>* cancel,
                                                    uint64_t budget_bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + BUILD_ADVICE_TIME;
    ExclusionAdvice advice;
    for (size_t i = 0; i <= selected.size(); ++i) {
        if (cancel && cancel->load())
            return std::unexpected(build_cancelled("stopped"));
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        const std::string_view path = i == 0 ? offending : std::string_view(selected[i - 1].path);
        const uint64_t size = i == 0 ? offending_size : selected[i - 1].size;
        // Empty files and files over the size limit add nothing to the budget, so excluding them
        // would not help.
        if (size >= 1 && size <= INDEX_FILE_MAX)
            exclusion_advice_add_file(advice, path, size);
    }
    // The shift turns bytes into MiB: the default budget of 4096 << 20 is shown as 4096.
    return exclusion_advice_render(advice, refusal_bytes_line(budget_bytes >> 20, advice.total_bytes, advice.total_files),
                                   RefusalLimit::Bytes);
}

IndexBuildResult<bool> code_index_build_file(const fs::path& index_path, const IndexBuildContext& context)
{
    // Following a link here makes the final rename replace the file it points to, leaving the link
    // itself in place.
    const fs::path target = state::resolve_symlink_target(index_path).value_or(index_path);
    // A bare file name has no parent, hence the dot. The temporary file goes into the target's own
    // folder so that the rename need not cross file systems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string target_name = target.filename().string();
    if (target_name.empty() || !text::utf8_is_valid(target_name))
        target_name = "file";
    // Declared before `out`, so on an early return the handle is destroyed first and the file is
    // removed after it.
    BuildTempGuard temp;
    platform::Fd out;
    for (int attempt = 1;; ++attempt) {
        const fs::path candidate = dir / state::temp_file_name(target_name);
        Result<platform::Fd> created = platform::create_new_read_write(candidate);
        if (created) {
            out = std::move(*created);
            temp.path = candidate;
            break;
        }
        // Only a name already taken is worth another try, up to 17 in all; other errors, such as a
        // missing folder, end the build at once.
        if (created.error().kind() != ErrorKind::AlreadyExists || attempt == BUILD_TEMP_TRIES)
            return std::unexpected(build_failure(created.error()));
    }

    // Walk.
    std::vector<state::WalkedFile> collected;
    state::ProjectWalker walker = state::walk_project_files(context.project_root, state::HonourIgnores::Yes);
    while (std::optional<state::WalkedFile> file = state::walk_next(walker)) {
        if (build_cancel_set(context))
            return std::unexpected(build_cancelled("stopped"));
        if (!text::utf8_is_valid(file->relative_path))
            continue; // the table of files holds UTF-8 paths only
        // Tested before the push, so a tree of exactly the limit passes and the next file causes
        // the refusal.
        if (collected.size() >= INDEX_MAX_FILES) {
            IndexBuildResult<Refusal> refusal = build_refusal_over_count(collected, *file, context.cancel);
            if (!refusal)
                return std::unexpected(refusal.error());
            return std::unexpected(build_refused(std::move(*refusal)));
        }
        collected.push_back(std::move(*file));
    }
    if (context.names_not_utf8)
        context.names_not_utf8(std::move(walker.names_not_utf8_dirs));

    // Metadata and the byte pre-check.
    std::vector<fs::path> full_paths;
    full_paths.reserve(collected.size());
    for (const state::WalkedFile& file : collected)
        full_paths.push_back(file.full_path);
    const std::vector<FileStat> stats = stat_files_parallel(full_paths);
    std::vector<SelectedFile> selected;
    selected.reserve(collected.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < collected.size(); ++i) {
        const uint64_t size = stats[i].size;
        // A file over the size limit adds nothing but is still selected: it gets a record marked
        // as not indexed.
        sum += size > INDEX_FILE_MAX ? 0 : size;
        // A sum equal to the budget passes. Binary files count here, as their content is not known
        // yet, so this check can refuse a tree whose text alone would fit.
        if (sum > context.budget_bytes) {
            IndexBuildResult<Refusal> refusal =
                index_refusal_over_budget(selected, collected[i].relative_path, size, context.cancel, context.budget_bytes);
            if (!refusal)
                return std::unexpected(refusal.error());
            return std::unexpected(build_refused(std::move(*refusal)));
        }
        // The path is moved out, so `collected[i].relative_path` must not be used after this; the
        // refusal above reads it while it is still whole.
        selected.push_back({std::move(collected[i].relative_path), size, stats[i].modified_ns});
    }
    if (context.files_total)
        context.files_total->store(uint32_t(selected.size()));

    // Reading: threads take shards of neighbouring files one at a time, each into its own tables.
    std::vector<BuildShard> shards = build_shards_plan(selected, build_shard_count(context, selected.size()));
    // No reader for a tree with nothing to read: each one's scratch is megabytes.
    const size_t threads = std::min(build_thread_count(context), shards.size());
    // Each `fetch_add` hands a shard number to one thread only, so a reader can fill `shards[s]`
    // without a lock.
    std::atomic<size_t> next_shard{0};
    std::atomic<bool> stop{false};
    // Captures the builder's locals by reference, so the threads must be joined before those go
    // away. Scratch and buffer live as long as the thread and are reused from shard to shard.
    auto reader_body = [&] {
        platform::set_current_thread_name("quarnel-index-read");
        ShardScratch scratch;
        std::string buffer;
        for (size_t s = next_shard.fetch_add(1); s < shards.size() && !stop.load(); s = next_shard.fetch_add(1))
            build_shard_read(context, selected, shards[s], scratch, buffer, stop);
    };
    {
        std::vector<platform::JoinableThread> pool;
        BuildPoolGuard joined{pool, stop};
        for (size_t t = 0; t < threads; ++t) {
            Result<platform::JoinableThread> started = platform::thread_start_joinable(platform::THREAD_STACK_USUAL, reader_body);
            // Returning here runs the pool guard, which stops and joins the readers already
            // started.
            if (!started)
                return std::unexpected(build_failure(started.error()));
            pool.push_back(std::move(*started));
        }
        // All readers have started, so the guard now only waits and lets them finish the shards.
        joined.stop_on_exit = false;
    }
    // A stopped reader leaves shards unfinished, so this test must come after the joins and before
    // the merge.
    if (build_cancel_set(context) || stop.load())
        return std::unexpected(build_cancelled("stopped"));

    // The table of files, in order, and the byte budget over what was read.
    std::string file_table;
    std::string paths;
    uint64_t indexed_bytes = 0;
    for (const BuildShard& shard : shards) {
        for (uint32_t f = shard.first; f < shard.end; ++f) {
            const SelectedFile& file = selected[f];
            const uint8_t language = uint8_t(text::code_language_from_path(file.path));
            const uint64_t read = shard.text_bytes[f - shard.first];
            if (read != SHARD_FILE_UNREAD) {
                indexed_bytes += read;
                // Checked again on the bytes read, because files may have grown since their sizes
                // were taken.
                if (indexed_bytes > context.budget_bytes) {
                    std::vector<SelectedFile> earlier(selected.begin(), selected.begin() + long(f));
                    IndexBuildResult<Refusal> refusal =
                        index_refusal_over_budget(earlier, file.path, read, context.cancel, context.budget_bytes);
                    if (!refusal)
                        return std::unexpected(refusal.error());
                    return std::unexpected(build_refused(std::move(*refusal)));
                }
            }
            // A file that was not read still gets its record; skipping it would shift the numbers
            // of the files after it, which the shard tables already use.
            build_file_record_append(file_table, paths, file, read != SHARD_FILE_UNREAD, language);
        }
    }

    // Write.
    IndexWriteInput input;
    input.file_table = std::move(file_table);
    input.paths = std::move(paths);
    input.file_count = uint32_t(selected.size());
    input.total_indexed_bytes = indexed_bytes;
    input.build_time_ms = build_now_ms();
    Result<void> wrote = index_sections_write(out, std::move(input), shards);
    if (!wrote)
        return std::unexpected(build_failure(wrote.error()));
    if (build_cancel_set(context))
        return std::unexpected(build_cancelled(INDEX_BUILD_CANCELLED));
    // The data is synced before the rename, so that a crash cannot leave the index name pointing
    // at content that did not reach the disk.
    if (Result<void> synced = platform::sync_file(out); !synced)
        return std::unexpected(build_failure(synced.error()));
    if (Result<void> closed = out.close(); !closed)
        return std::unexpected(build_failure(closed.error()));
    // The last poll before the old index is replaced; a cancel that arrives later no longer undoes
    // the build.
    if (build_cancel_set(context))
        return false; // the guard removes the temporary file
    if (Result<void> moved = state::fs_rename_retrying(temp.path, target); !moved)
        return std::unexpected(build_failure(moved.error()));
    // The temporary name is gone after the rename, and the guard must not remove whatever might
    // take that name later.
    temp.keep = true;
    (void)platform::sync_directory(dir);
    state::sweep_stale_temp_files(dir, target.filename().string());
    return true;
}

IndexBuildResult<std::shared_ptr<const OpenedCodeIndex>> code_index_build_locked(const IndexBuildContext& context,
                                                                                 const IndexBuildRules* rules,
                                                                                 IndexRulesReport& report)
{
    if (build_cancel_set(context))
        return std::unexpected(build_cancelled(INDEX_BUILD_CANCELLED));
    if (Result<void> made = platform::create_directories(context.index_dir, 0700); !made)
        return std::unexpected(build_failure(made.error()));
    // Read before waiting for the lock, so an index written during the wait carries a later time.
    // With a start of 1000, an index modified at 1500 is opened as it is, while one modified at
    // 900 is rebuilt.
    const int64_t started = platform::file_clock_ns();
    Result<state::FileLock> lock = code_index_lock(context.index_dir, context.cancel);
    if (!lock)
        return std::unexpected(build_failure(lock.error()));
    if (build_cancel_set(context))
        return std::unexpected(build_cancelled(INDEX_BUILD_CANCELLED));
    // With rules to apply, the freshness test is skipped: an index built by another process may
    // not reflect them.
    if (!rules) {
        const CodeIndexFileIdentity identity = code_index_file_identity(context.index_dir);
        // A negative start would turn into a huge unsigned value, so it is ruled out and the build
        // goes ahead.
        if (identity.exists && started >= 0 && identity.modified_ns > uint64_t(started)) {
            // Another process built the index while this one waited for the lock.
            Result<std::unique_ptr<OpenedCodeIndex>> opened = code_index_open(context.index_dir);
            if (!opened)
                return std::unexpected(build_failure(opened.error()));
            return std::shared_ptr<const OpenedCodeIndex>(std::move(*opened));
        }
    } else {
        // Calling an empty `std::function` throws, so a missing callback is replaced by one that
        // answers no.
        const std::function<bool()> claim = context.claim_exclusions ? context.claim_exclusions : [] { return false; };
        Result<size_t> appended = gitignore_append_rules(context.project_root, rules->rules, context.cancel, claim);
        if (!appended)
            return std::unexpected(build_failure(appended.error()));
        // Filled in before the build, so the caller learns what was appended even if the build
        // then fails or is cancelled.
        report = {true, *appended};
        if (*appended != 0 && context.rules_appended)
            context.rules_appended(*appended);
        if (build_cancel_set(context))
            return std::unexpected(build_cancelled(INDEX_BUILD_CANCELLED));
    }
    // Runs after the append because the walk honours ignore rules, so newly excluded files are
    // left out of this very build.
    IndexBuildResult<bool> built = code_index_build_file(code_index_path(context.index_dir), context);
    if (!built)
        return std::unexpected(built.error());
    // The builder's quiet `false` becomes the same Cancelled error as at the other polls here.
    if (!*built)
        return std::unexpected(build_cancelled(INDEX_BUILD_CANCELLED));
    const int64_t now = platform::wall_clock_ns();
    sweep_stale_index_files(context.index_dir, now < 0 ? 0 : uint64_t(now / 1000000000));
    // The lock object lives until the function returns, so the new index is opened while it is
    // still held.
    Result<std::unique_ptr<OpenedCodeIndex>> opened = code_index_open(context.index_dir);
    if (!opened)
        return std::unexpected(build_failure(opened.error()));
    return std::shared_ptr<const OpenedCodeIndex>(std::move(*opened));
}

} // namespace quarnel::tools
