/*
 * Gives a search the episode rows of its listed journals while reading as few journals again as it
 * can. search_cache_sync first tries the published index without a lock. If that does not match
 * the listing, it takes the lock, reads the index once more, rebuilds through cache_index_build
 * and publishes the result by renaming a temporary. When the lock or the publish fails, the caller
 * still gets an index, held only in memory, and coverage.cache_state tells which way it went. The
 * index read under the lock is the base of the rebuild: its rows are copied wherever the journal's
 * identity still holds.
 */
#include "agent/sessions/search/cache_sync.h"

#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/flock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quarnel::agent {

namespace {

// Only journals that are cut again draw on this; a copied row takes nothing from it, and each
// build attempt starts with the full amount.
constexpr uint64_t CS_REBUILD_BUDGET = 268435456;
// Counts builds, not retries: when the third one is unstable too, it is returned without being
// published.
constexpr int CS_BUILD_ATTEMPTS = 3;
constexpr auto CS_LOCK_WAIT = std::chrono::seconds(2);

// Rows and listing are compared position by position, so both must be in the same order. Counts
// and stems are settled before any journal is read, which keeps a plain mismatch cheap. One
// journal that cannot be fingerprinted is enough to refuse the whole index.
bool cs_warm(const CacheIndex& index, const JournalListing& listing, SearchIoCounters& io)
{
    if (index.rows.size() != listing.journals.size())
        return false;
    std::vector<std::filesystem::path> paths;
    paths.reserve(index.rows.size());
    for (size_t i = 0; i < index.rows.size(); ++i) {
        if (index.rows[i].session != listing.journals[i].stem)
            return false;
        paths.push_back(listing.journals[i].path);
    }
    const std::vector<std::optional<JournalIdentity>> now = journal_fingerprints(paths, io);
    for (size_t i = 0; i < index.rows.size(); ++i)
        if (!now[i] || *now[i] != index.rows[i].identity)
            return false;
    return true;
}

// The build matches the directory as it stands after it.
bool cs_stable(const CacheIndex& index, const JournalListing& listing, SearchIoCounters& io)
{
    // An empty listing has no first path to take the directory from, so its build counts as stable
    // without a scan.
    if (listing.journals.empty())
        return true;
    std::optional<StemScan> scan = journal_stems_scan(listing.journals.front().path.parent_path());
    if (!scan)
        return false;
    // The listing was cut to the same cap. Without this, a directory of 300 journals would set 300
    // stems against at most 256 rows and could not count as stable.
    if (scan->journals.size() > SEARCH_JOURNALS_MOST)
        scan->journals.resize(SEARCH_JOURNALS_MOST);
    // A journal the build could not read has no row, so the counts differ here and the build
    // counts as unstable.
    if (index.rows.size() != scan->journals.size() || listing.journals.size() != index.rows.size())
        return false;
    for (size_t i = 0; i < index.rows.size(); ++i)
        if (index.rows[i].session != scan->journals[i].stem || listing.journals[i].stem != index.rows[i].session)
            return false;
    // The scan above notices journals added, removed or renamed during the build; this call
    // notices those whose content changed.
    return cs_warm(index, listing, io);
}

// Clears temporaries left by a publisher that stopped before its rename. Call it only with
// cache.lock held: a publisher at work uses the same name pattern and would lose its file. Names
// are gathered first so that nothing is unlinked while the directory is being listed.
void cs_sweep_temporaries(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    // A directory is never swept: only files are unlinked.
    (void)platform::list_directory_types(dir, [&](std::string_view name, platform::EntryType type) {
        if (type != platform::EntryType::Directory && name.starts_with("tmp.") && name.ends_with(".bin"))
            names.emplace_back(name);
    });
    for (const std::string& name : names)
        (void)platform::remove_file(dir / name);
}

// A missing entry is an empty optional, which compares unequal to Symlink, so it answers false, as
// does a failed lookup.
bool cs_name_is_link(const std::filesystem::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type && *type == platform::EntryType::Symlink;
}

// The whole image goes into a new temporary that is then renamed over the target, so a reader
// without the lock finds the old file or the new one, not a mixture. The caller holds cache.lock.
Result<void> cs_publish(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                     const CacheIndex& index, SearchIoCounters& io)
{
    QUARNEL_TRY(cache_dir_ensure(data_dir / "session-search"));
    QUARNEL_TRY(cache_dir_ensure(cache_dir));
    const std::filesystem::path target = cache_dir / CACHE_FILE_NAME;
    if (cs_name_is_link(target))
        return std::unexpected(Error(ErrorKind::Invalid, "refusing to replace symlinked cache index"));
    // Only a strictly newer file on disk stops the publish: a build of generation 8 gives way to 9
    // but replaces 8. A file that gives no index stops nothing.
    const CacheRead present = cache_index_read(cache_dir, index.project_hash, index.policy_fingerprint, io);
    if (present.index && present.index->generation > index.generation)
        return std::unexpected(Error(ErrorKind::Io, "newer cache generation already published"));
    const std::string image = cache_index_serialize(index);
    // A file the reader would refuse is never published.
    if (image.size() > CACHE_READ_LIMIT)
        return std::unexpected(Error(ErrorKind::Invalid, "cache index larger than its reader takes"));
    // The process id separates processes and the counter separates threads of one process.
    // Exclusive creation then fails rather than write into a file that already has the name.
    static std::atomic<uint64_t> counter{0};
    const std::filesystem::path temporary =
        cache_dir / ("tmp." + std::to_string(platform::process_id()) + "." + std::to_string(++counter) + ".bin");
    platform::Fd file = QUARNEL_TRY(platform::open_file(
        temporary, {.access = platform::FileAccess::Write, .create = true, .exclusive = true, .follow_link = false}));
    // Each step runs only if the one before it succeeded. The sync must come before the rename, or
    // the final name could point at data not yet on disk after a crash. On failure the temporary
    // is removed.
    Result<void> written = platform::write_all(file.get(), image);
    if (written)
        written = platform::sync_file(file);
    if (written)
        written = file.close();
    if (written)
        written = platform::rename_replace(temporary, target);
    if (!written) {
        (void)platform::remove_file(temporary);
        return written;
    }
    (void)platform::sync_directory(cache_dir);
    // By now the rename has happened, so a failed directory sync does not turn the publish into an
    // error.
    io.cache_publishes.fetch_add(1, std::memory_order_relaxed);
    return {};
}

// The reason is appended, not noted, because the missing file takes nothing away from the rows:
// coverage.complete is left to what the build itself found.
CacheIndex cs_memory_only(const JournalListing& listing, const CredentialPolicy& policy,
                       const std::optional<CacheIndex>& base, SearchIoCounters& io, SearchCoverage& coverage)
{
    CacheIndex index = cache_index_build(listing, policy, base, io, coverage).index;
    coverage.cache_state = CacheState::MemoryOnlyFallback;
    coverage_append_reason(coverage, CoverageReason::CacheFallbackMemoryOnly);
    return index;
}

} // namespace

std::filesystem::path search_cache_dir(const std::filesystem::path& data_dir, uint64_t project_hash)
{
    return data_dir / "session-search" / search_hex16(project_hash);
}

Result<void> cache_dir_ensure(const std::filesystem::path& path)
{
    const std::optional<platform::EntryType> type = QUARNEL_TRY(platform::entry_type(path));
    if (type) {
        if (*type == platform::EntryType::Directory)
            return {};
        return std::unexpected(Error(ErrorKind::Invalid, "cache directory is a symlink or non-directory"));
    }
    return platform::create_directories(path, 0700);
}

// Rows are pushed in listing order, which cs_warm and cs_stable depend on. A journal that cannot
// be parsed gets no row, only its reasons in coverage. The lookup keys are views into the base's
// session strings, so the base must stay unchanged during the call.
CacheBuild cache_index_build(const JournalListing& listing, const CredentialPolicy& policy,
                             const std::optional<CacheIndex>& base, SearchIoCounters& io, SearchCoverage& coverage)
{
    CacheBuild out;
    std::map<std::string_view, const CacheRow*> by_session;
    // Episodes are cut with the project hash and the policy as inputs, so a base made under others
    // lends no rows.
    if (base && base->project_hash == listing.project_hash && base->policy_fingerprint == policy.fingerprint)
        for (const CacheRow& row : base->rows)
            by_session.emplace(row.session, &row);
    uint64_t budget = CS_REBUILD_BUDGET;
    std::string buffer;
    for (const ListedJournal& journal : listing.journals) {
        if (auto found = by_session.find(journal.stem); found != by_session.end()) {
            const std::optional<JournalIdentity> now = journal_fingerprint(journal.path, io);
            if (now && *now == found->second->identity) {
                // The row's flags come along, so search_episodes_collect can report the same
                // limits without the journal being read again.
                out.index.rows.push_back(*found->second);
                out.reused_any = true;
                continue;
            }
        }
        SearchCoverage own;
        std::optional<ParsedJournal> parsed = search_journal_read(journal, budget, io, own, buffer);
        if (!parsed) {
            search_coverage_merge(coverage, own);
            continue;
        }
        // Clamped because the budget is unsigned: with 100 bytes left and a buffer of 101 it ends
        // at 0 instead of wrapping to a huge number.
        budget -= std::min<uint64_t>(budget, buffer.size());
        CacheRow row;
        row.identity = parsed->identity;
        // A buffer holding the whole journal gives the fingerprint without another read. A shorter
        // one lacks the journal's last bytes, which the fingerprint covers, so the file is asked
        // instead; the buffer's own hash serves only if that fails.
        if (buffer.size() == parsed->identity.size) {
            row.identity.content_fingerprint = journal_fingerprint_of(buffer);
        } else {
            const std::optional<JournalIdentity> now = journal_fingerprint(journal.path, io);
            row.identity.content_fingerprint = now ? now->content_fingerprint : journal_fingerprint_of(buffer);
        }
        row.parsed_len = parsed->parsed_len;
        row.prefix_hash = parsed->prefix_hash;
        row.session = parsed->session;
        row.episodes = episodes_build(*parsed, listing.project_hash, policy, own);
        row.truncated_tail = parsed->truncated_tail;
        row.lines_dropped = parsed->lines_dropped;
        row.critical_stop = parsed->critical_stop;
        // Read from this journal's own coverage, since the shared one may hold the same reason
        // from another journal.
        row.journal_byte_limit = own.has(CoverageReason::JournalByteLimitExceeded);
        row.corpus_byte_limit = own.has(CoverageReason::CorpusByteLimitExceeded);
        out.index.rows.push_back(std::move(row));
        search_coverage_merge(coverage, own);
    }
    out.index.project_hash = listing.project_hash;
    out.index.policy_fingerprint = policy.fingerprint;
    // A first build is 1 and a base of 41 gives 42. At the maximum the number stays put, as
    // wrapping to 0 would make cs_publish treat the file on disk as newer.
    out.index.generation = !base ? 1 : base->generation == UINT64_MAX ? UINT64_MAX : base->generation + 1;
    out.index.index_fingerprint =
        cache_index_fingerprint(out.index.project_hash, out.index.policy_fingerprint, out.index.rows);
    return out;
}

CacheIndex search_cache_sync(const std::filesystem::path& data_dir, const JournalListing& listing,
                             const CredentialPolicy& policy, SearchIoCounters& io, SearchCoverage& coverage)
{
    const std::filesystem::path cache_dir = search_cache_dir(data_dir, listing.project_hash);
    // The journals are checked against the cache while its trailer is hashed.
    const CacheIndexAccept warm = [&](const CacheIndex& index) { return cs_warm(index, listing, io); };
    // Even when the index is not accepted, it is kept as the base for the memory-only exits below,
    // where its unchanged rows save reading.
    CacheRead first = cache_index_read(cache_dir, listing.project_hash, policy.fingerprint, io, warm);
    if (first.index && first.accepted) {
        coverage.cache_state = CacheState::ReusedWarm;
        return std::move(*first.index);
    }
    if (!cache_dir_ensure(data_dir / "session-search") || !cache_dir_ensure(cache_dir))
        return cs_memory_only(listing, policy, first.index, io, coverage);
    const std::filesystem::path lock_path = cache_dir / "cache.lock";
    if (const Result<std::optional<platform::EntryType>> type = platform::entry_type(lock_path);
        type && *type && (**type == platform::EntryType::Directory || **type == platform::EntryType::Symlink))
        return cs_memory_only(listing, policy, first.index, io, coverage);
    Result<platform::Fd> opened = platform::open_file(
        lock_path, {.access = platform::FileAccess::ReadWrite, .create = true, .follow_link = false});
    if (!opened)
        return cs_memory_only(listing, policy, first.index, io, coverage);
    platform::Fd lock = std::move(*opened);
    // The deadline is looked at only after a failed try, so the lock gets one more attempt after
    // the last sleep. The steady clock keeps the wait unaffected by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + CS_LOCK_WAIT;
    for (;;) {
        auto tried = platform::try_lock_exclusive(lock);
        if (!tried || *tried == platform::LockTry::NotSupported)
            return cs_memory_only(listing, policy, first.index, io, coverage);
        if (*tried == platform::LockTry::Locked)
            break;
        if (std::chrono::steady_clock::now() >= until)
            return cs_memory_only(listing, policy, first.index, io, coverage);
        // The wait sleeps rather than spins: the holder may be reading 256 MiB of journals.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Unlocks on every return below. Declared after the lock's descriptor, it is destroyed first,
    // while that descriptor is still open.
    struct Release {
        platform::Fd& lock;
        ~Release() { platform::unlock(lock); }
    } release{lock};

    cs_sweep_temporaries(cache_dir);
    // Another process may have published while this one waited, in which case its index is taken
    // and nothing is rebuilt.
    CacheRead locked = cache_index_read(cache_dir, listing.project_hash, policy.fingerprint, io, warm);
    if (locked.index && locked.accepted) {
        coverage.cache_state = CacheState::ReusedWarm;
        return std::move(*locked.index);
    }
    // The first read counts too: a corrupt file may have been replaced by the lock's previous
    // holder before the second.
    const bool corrupt_seen = first.status == CacheReadStatus::Invalid || locked.status == CacheReadStatus::Invalid;
    std::optional<CacheIndex> base = locked.index;
    for (int attempt = 0;; ++attempt) {
        // Each attempt starts from the caller's coverage, so counts and reasons of a discarded
        // build are not added twice.
        SearchCoverage trial = coverage;
        CacheBuild built = cache_index_build(listing, policy, base, io, trial);
        if (!cs_stable(built.index, listing, io)) {
            if (attempt + 1 < CS_BUILD_ATTEMPTS) {
                // The unstable build becomes the next base, so only journals changed since then
                // are cut again. Generations rise with it: a base of 4 gives 5, then 6, then 7.
                base = std::move(built.index);
                continue;
            }
            coverage = std::move(trial);
            coverage.cache_state = CacheState::MemoryOnlyFallback;
            coverage_append_reason(coverage, CoverageReason::CacheFallbackMemoryOnly);
            return std::move(built.index);
        }
        coverage = std::move(trial);
        if (!cs_publish(data_dir, cache_dir, built.index, io)) {
            coverage.cache_state = CacheState::MemoryOnlyFallback;
            coverage_append_reason(coverage, CoverageReason::CacheFallbackMemoryOnly);
        } else if (corrupt_seen) {
            coverage.cache_state = CacheState::RebuiltCorruptOrStale;
        } else if (locked.status != CacheReadStatus::Valid) {
            coverage.cache_state = CacheState::ColdBuilt;
        } else {
            // A valid file from which no row could be copied still counts as a cold build.
            coverage.cache_state = built.reused_any ? CacheState::UpdatedIncremental : CacheState::ColdBuilt;
        }
        return std::move(built.index);
    }
}

} // namespace quarnel::agent
