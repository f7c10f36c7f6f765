// agent/sessions/search/cache_file.h: a project's cache of episodes (index.v1.bin): the identity
// that tells whether a cached journal is unchanged, the rows, and the file's writer and its
// reader, which takes a file only when every check holds (a rejected file is rebuilt, never
// mended). Any thread.
#pragma once

#include "agent/sessions/search/episodes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct CacheRow {
    JournalIdentity identity;
    uint64_t parsed_len = 0;
    uint64_t prefix_hash = 0;
    std::string session;
    std::vector<SearchEpisode> episodes; // at most 8192
    bool truncated_tail = false;
    bool lines_dropped = false;
    bool critical_stop = false;
    bool journal_byte_limit = false;
    bool corpus_byte_limit = false;
    bool operator==(const CacheRow&) const = default;
};

struct CacheIndex {
    std::vector<CacheRow> rows; // at most 256
    uint64_t project_hash = 0;
    uint64_t policy_fingerprint = 0;
    uint64_t generation = 0;
    uint64_t index_fingerprint = 0;
    bool operator==(const CacheIndex&) const = default;
};

enum class CacheReadStatus : uint8_t { Missing = 0, Valid = 1, Invalid = 2 };

inline constexpr std::string_view CACHE_FILE_NAME = "index.v1.bin";
inline constexpr uint64_t CACHE_READ_LIMIT = 67108864;

// The size, the first 4 KiB and the last 4 KiB; none when the journal cannot be opened or read.
std::optional<JournalIdentity> journal_fingerprint(const std::filesystem::path& path, SearchIoCounters& io);
// The same fingerprint from a whole journal already in memory.
uint64_t journal_fingerprint_of(std::string_view bytes);

uint64_t cache_index_fingerprint(uint64_t project_hash, uint64_t policy_fingerprint, const std::vector<CacheRow>& rows);
// The complete file image, its trailer the FNV-1a 64 of everything before it.
std::string cache_index_serialize(const CacheIndex& index);

struct CacheRead {
    CacheReadStatus status = CacheReadStatus::Missing;
    std::optional<CacheIndex> index; // when Valid
    bool accepted = false;           // the caller's own check held (when Valid)
};
// A further check of a parsed index by its caller (the journals unchanged, say), run beside the
// hash of the file's trailer; the index is given out only once both are known.
using CacheIndexAccept = std::function<bool(const CacheIndex&)>;
CacheRead cache_index_read(const std::filesystem::path& cache_dir, uint64_t project_hash, uint64_t policy_fingerprint,
                           SearchIoCounters& io, const CacheIndexAccept& accept = nullptr);
// The reader's checks over an image in memory; `accepted`, when given, gets the answer of `accept`.
std::optional<CacheIndex> cache_index_parse(std::string_view image, uint64_t project_hash, uint64_t policy_fingerprint,
                                            const CacheIndexAccept& accept = nullptr, bool* accepted = nullptr);

// The identities of `paths` now (none for a journal that cannot be read), on a few threads.
std::vector<std::optional<JournalIdentity>> journal_fingerprints(const std::vector<std::filesystem::path>& paths,
                                                                 SearchIoCounters& io);

} // namespace quarnel::agent
