// agent/sessions/search/corpus.h: the corpus of one search: the project's journals listed (at
// most 256, newest stems first), the cached episodes flattened under the corpus caps, and every
// episode registered as a source a later read can find. Any thread; the registry is one per
// process behind its mutex.
#pragma once

#include "agent/sessions/search/cache_file.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel::agent {

struct SearchSettings {
    std::filesystem::path data_dir;
    std::filesystem::path project_dir;
    std::optional<std::filesystem::path> credentials;
};

struct JournalListing {
    std::filesystem::path directory;
    uint64_t project_hash = 0;
    std::vector<ListedJournal> journals; // at most 256, descending stems
};

inline constexpr size_t SEARCH_JOURNALS_MOST = 256;

// The `*.jsonl` regular files of a directory (links, directories and non-UTF-8 names left out),
// sorted by `stem_order_desc`, every one of them before the cap of 256 is applied; none when the
// directory cannot be listed. The listing and the cache's stability check share it.
struct StemScan {
    std::vector<ListedJournal> journals; // sorted, not capped
    uint64_t unreadable = 0;             // entries whose metadata could not be read
    uint64_t links = 0;                  // links to skip
    uint64_t bare = 0;                   // files named just ".jsonl"
};
std::optional<StemScan> journal_stems_scan(const std::filesystem::path& dir);

JournalListing session_journals_list(const std::filesystem::path& data_dir, const std::filesystem::path& project_dir,
                                     SearchIoCounters& io, SearchCoverage& coverage);

inline constexpr size_t SEARCH_EPISODES_MOST = 8192;
inline constexpr uint64_t SEARCH_SAFE_BYTES_MOST = 16777216;
std::vector<SearchEpisode> search_episodes_collect(const std::vector<CacheRow>& rows, SearchCoverage& coverage);

struct SearchSourceEntry {
    std::filesystem::path journal;
    std::vector<std::pair<uint64_t, uint64_t>> spans; // distinct, first seen first
    SearchEpisode episode;
    uint64_t project_hash = 0;
    uint64_t journal_size = 0;
    bool journal_byte_limit = false;
};
struct SearchSourceRegistry {
    std::mutex mutex;
    std::map<std::string, SearchSourceEntry> entries; // by "{project hash}:{session}:{episode key}"
};
SearchSourceRegistry& search_source_registry();
std::string search_source_key(uint64_t project_hash, std::string_view session, std::string_view episode_key);
std::vector<std::pair<uint64_t, uint64_t>> episode_span_ranges(const SearchEpisode& episode);

void search_sources_register(uint64_t project_hash, const std::filesystem::path& session_dir,
                             const std::vector<CacheRow>& rows, const std::vector<SearchEpisode>& episodes,
                             SearchSourceRegistry& registry);

} // namespace quarnel::agent
