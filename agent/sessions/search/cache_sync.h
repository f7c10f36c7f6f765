// agent/sessions/search/cache_sync.h: the episodes of every listed journal for one search: the
// cache file taken as it is when every journal is unchanged (no lock), else the changed journals
// cut again under cache.lock and a new file published, falling back to an index in memory when
// the cache cannot be used or written. Never fails; any thread.
#pragma once

#include "agent/sessions/search/corpus.h"

#include <filesystem>
#include <optional>

namespace quarnel::agent {

// data directory / session-search / the project hash in 16 hexadecimal digits.
std::filesystem::path search_cache_dir(const std::filesystem::path& data_dir, uint64_t project_hash);

// Makes the directory (and its parents); an existing link or non-directory is an error.
Result<void> cache_dir_ensure(const std::filesystem::path& path);

struct CacheBuild {
    CacheIndex index;
    bool reused_any = false;
};
// Rows of unchanged journals copied from the base, the others read and cut again within a
// 256 MiB budget.
CacheBuild cache_index_build(const JournalListing& listing, const CredentialPolicy& policy,
                             const std::optional<CacheIndex>& base, SearchIoCounters& io, SearchCoverage& coverage);

CacheIndex search_cache_sync(const std::filesystem::path& data_dir, const JournalListing& listing,
                             const CredentialPolicy& policy, SearchIoCounters& io, SearchCoverage& coverage);

} // namespace quarnel::agent
