/*
 * Turns a project's session directory into the material of one search. session_journals_list finds
 * the directory and takes its journals from journal_stems_scan. Once rows exist for them,
 * search_episodes_collect flattens the rows under a count cap and a byte cap, and
 * search_sources_register files the episodes in a registry by key. Limits that cut something leave
 * a reason in SearchCoverage, so a short result can be told from a full one. Order carries
 * through: the caps keep the front of what they are given, so journals sorted first are favoured.
 */
#include "agent/sessions/search/corpus.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/session_dir.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::agent {

std::optional<StemScan> journal_stems_scan(const std::filesystem::path& dir)
{
    StemScan scan;
    // Each entry is looked at itself (the listing's own type is not trusted), so one that cannot
    // be looked at counts as unreadable.
    const Result<void> listed = platform::list_directory_types(dir, [&](std::string_view name, platform::EntryType) {
        if (!text::utf8_is_valid(name))
            return;
        std::filesystem::path path = dir / std::string(name);
        const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
        if (!type || !*type) {
            scan.unreadable += 1;
            return;
        }
        if (**type == platform::EntryType::Symlink) {
            if (name.ends_with(".jsonl"))
                scan.links += 1;
            return;
        }
        // The suffix is six characters long and is cut off to make the stem, so "a1.jsonl" becomes
        // "a1". A file named only by the suffix would have an empty stem and is counted apart
        // below.
        if (**type == platform::EntryType::Directory || name.size() < 6 || !name.ends_with(".jsonl"))
            return;
        if (name == ".jsonl") {
            scan.bare += 1;
            return;
        }
        scan.journals.push_back({std::string(name.substr(0, name.size() - 6)), std::move(path)});
    });
    if (!listed)
        return std::nullopt;
    // Directory order is arbitrary. Sorting makes the cap drop the same journals each time and
    // lets the cache compare rows with the listing by position.
    std::sort(scan.journals.begin(), scan.journals.end(),
              [](const ListedJournal& a, const ListedJournal& b) { return stem_order_desc(a.stem, b.stem); });
    return scan;
}

JournalListing session_journals_list(const std::filesystem::path& data_dir, const std::filesystem::path& project_dir,
                                     SearchIoCounters& io, SearchCoverage& coverage)
{
    JournalListing listing;
    listing.directory = state::session_dir_for_project(data_dir, project_dir);
    listing.project_hash = search_project_hash(project_dir);
    const Result<std::optional<platform::EntryType>> bucket = platform::entry_type(listing.directory);
    // A directory that does not exist is a project without sessions: the listing is empty and
    // coverage stays complete. Only a failed lookup is noted as a reason.
    if (!bucket || !*bucket) {
        if (!bucket)
            coverage_note_reason(coverage, CoverageReason::UnreadableBucket);
        return listing;
    }
    if (**bucket != platform::EntryType::Directory) {
        coverage_note_reason(coverage, CoverageReason::SymlinkOrNonDirBucket);
        return listing;
    }
    io.directories_listed.fetch_add(1, std::memory_order_relaxed);
    std::optional<StemScan> scan = journal_stems_scan(listing.directory);
    if (!scan) {
        coverage_note_reason(coverage, CoverageReason::UnreadableBucket);
        return listing;
    }
    // A count of zero must return early, because noting a reason marks the search incomplete.
    auto skip = [&](uint64_t count, CoverageReason reason) {
        if (count == 0)
            return;
        coverage.skipped_journals += count;
        coverage_note_reason(coverage, reason);
    };
    skip(scan->unreadable, CoverageReason::UnreadableJournal);
    skip(scan->links, CoverageReason::SymlinkRejected);
    skip(scan->bare, CoverageReason::NonRegularRejected);
    // Comes after the sort, so the lowest stems are the ones dropped: with 300 journals found, 44
    // are counted as skipped.
    if (scan->journals.size() > SEARCH_JOURNALS_MOST) {
        coverage.skipped_journals += scan->journals.size() - SEARCH_JOURNALS_MOST;
        coverage_note_reason(coverage, CoverageReason::JournalCountLimitExceeded);
        scan->journals.resize(SEARCH_JOURNALS_MOST);
    }
    listing.journals = std::move(scan->journals);
    return listing;
}

// The count cap is applied while copying and the byte cap afterwards, over the episodes that were
// kept. Row flags are turned back into reasons here, so an index taken from the cache reports the
// same limits as a new build.
std::vector<SearchEpisode> search_episodes_collect(const std::vector<CacheRow>& rows, SearchCoverage& coverage)
{
    coverage.scanned_journals = rows.size();
    std::vector<SearchEpisode> episodes;
    size_t total = 0;
    for (const CacheRow& row : rows)
        total += row.episodes.size();
    episodes.reserve(std::min(total, SEARCH_EPISODES_MOST));
    bool over_limit = false;
    for (const CacheRow& row : rows) {
        if (row.truncated_tail) {
            coverage.truncated_tails += 1;
            coverage_note_reason(coverage, CoverageReason::TruncatedTail);
        }
        if (row.lines_dropped)
            coverage_note_reason(coverage, CoverageReason::MalformedRecord);
        if (row.critical_stop)
            coverage_note_reason(coverage, CoverageReason::UnknownCriticalRecord);
        if (row.journal_byte_limit)
            coverage_note_reason(coverage, CoverageReason::JournalByteLimitExceeded);
        if (row.corpus_byte_limit)
            coverage_note_reason(coverage, CoverageReason::CorpusByteLimitExceeded);
        // Only the episodes kept are copied.
        const size_t room = SEARCH_EPISODES_MOST - std::min(episodes.size(), SEARCH_EPISODES_MOST);
        // Room is what remains of the cap: with 8000 episodes held, a row of 500 gives 192 and
        // sets the flag. Later rows add nothing but are still visited, so their own reasons are
        // not lost.
        if (row.episodes.size() > room)
            over_limit = true;
        episodes.insert(episodes.end(), row.episodes.begin(), row.episodes.begin() + long(std::min(room, row.episodes.size())));
    }
    if (over_limit)
        coverage_note_reason(coverage, CoverageReason::EpisodeCountLimitExceeded);
    uint64_t bytes = 0;
    for (size_t i = 0; i < episodes.size(); ++i) {
        bytes += episodes[i].text.size();
        // The episode that crosses the cap goes, along with everything after it, even a smaller
        // one that would have fitted. A sum of exactly the cap is kept.
        if (bytes > SEARCH_SAFE_BYTES_MOST) {
            episodes.resize(i);
            coverage_note_reason(coverage, CoverageReason::SafeCorpusByteLimitExceeded);
            break;
        }
    }
    coverage.indexed_episodes = episodes.size();
    return episodes;
}

// C++ makes the first construction of a local static thread-safe, but the entries still need the
// mutex.
SearchSourceRegistry& search_source_registry()
{
    static SearchSourceRegistry registry;
    return registry;
}

// Hash 42, session "s1" and episode key "e3" give "000000000000002a:s1:e3". A lookup must build
// its key from the same three parts.
std::string search_source_key(uint64_t project_hash, std::string_view session, std::string_view episode_key)
{
    return search_hex16(project_hash) + ":" + std::string(session) + ":" + std::string(episode_key);
}

// The linear search keeps ranges in the order first seen: (3,9), (12,20), (3,9) give two. Only
// equal ranges fall together; overlapping ones stay separate.
std::vector<std::pair<uint64_t, uint64_t>> episode_span_ranges(const SearchEpisode& episode)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const EpisodeSpan& span : episode.spans) {
        const std::pair<uint64_t, uint64_t> range{span.line_start, span.line_end};
        if (std::find(ranges.begin(), ranges.end(), range) == ranges.end())
            ranges.push_back(range);
    }
    return ranges;
}

// The facts are gathered before the lock is taken to keep it short, and their keys are views into
// the rows' session strings.
void search_sources_register(uint64_t project_hash, const std::filesystem::path& session_dir,
                             const std::vector<CacheRow>& rows, const std::vector<SearchEpisode>& episodes,
                             SearchSourceRegistry& registry)
{
    std::map<std::string_view, std::pair<uint64_t, bool>> facts;
    for (const CacheRow& row : rows)
        facts.emplace(row.session, std::pair{row.identity.size, row.journal_byte_limit});
    std::lock_guard lock(registry.mutex);
    for (const SearchEpisode& episode : episodes) {
        SearchSourceEntry entry;
        entry.journal = session_dir / (episode.session + ".jsonl");
        entry.spans = episode_span_ranges(episode);
        entry.episode = episode;
        entry.project_hash = project_hash;
        // An episode whose session has no row keeps the defaults: size 0 and no byte limit.
        if (auto found = facts.find(episode.session); found != facts.end()) {
            entry.journal_size = found->second.first;
            entry.journal_byte_limit = found->second.second;
        }
        // Registering the same episode again replaces its entry with the newer one; entries under
        // other keys are left as they are.
        registry.entries.insert_or_assign(search_source_key(project_hash, episode.session, episode.episode_key),
                                          std::move(entry));
    }
}

} // namespace quarnel::agent
