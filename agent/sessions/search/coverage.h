// agent/sessions/search/coverage.h: what one session search left out and why (the coverage
// record and its reasons), the process-wide I/O counters, a journal's identity at open time, the
// guarded open that follows no links, the bounded whole-file read, the project hash and the order
// of journal stems. Coverage records belong to one search; the counters are atomic; any thread.
#pragma once

#include "platform/file.h"

#include <atomic>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

enum class CoverageReason : uint8_t {
    UnreadableBucket = 0,
    SymlinkOrNonDirBucket = 1,
    DirectoryEntryLimitExceeded = 2,
    DirectoryEntryReadError = 3,
    JournalCountLimitExceeded = 4,
    UnreadableJournal = 5,
    SymlinkRejected = 6,
    NonRegularRejected = 7,
    SwapOrNonRegularRejected = 8,
    AllocationLimitExceeded = 9,
    JournalByteLimitExceeded = 10,
    CorpusByteLimitExceeded = 11,
    TruncatedTail = 12,
    OversizedLine = 13,
    UnknownCriticalRecord = 14,
    RecordLimitExceeded = 15,
    MalformedRecord = 16,
    DuplicateRecordId = 17,
    CycleDetected = 18,
    MissingParent = 19,
    EpisodeCountLimitExceeded = 20,
    EpisodeByteLimitExceeded = 21,
    SafeCorpusByteLimitExceeded = 22,
    CredentialPolicyUnavailable = 23,
    CacheFallbackMemoryOnly = 24,
};
// "unreadable_bucket" ... "cache_fallback_memory_only".
std::string_view coverage_reason_name(CoverageReason reason);

enum class CacheState : uint8_t {
    ColdBuilt = 0,
    ReusedWarm = 1,
    UpdatedIncremental = 2,
    RebuiltCorruptOrStale = 3,
    MemoryOnlyFallback = 4,
};
std::string_view cache_state_name(CacheState state);

struct SearchCoverage {
    std::vector<CoverageReason> reasons; // each at most once, in the order first noted
    uint64_t scanned_journals = 0;
    uint64_t indexed_episodes = 0;
    uint64_t skipped_journals = 0;
    uint64_t skipped_records = 0;
    uint64_t truncated_tails = 0;
    uint64_t redacted_blocks = 0;
    bool complete = true;
    CacheState cache_state = CacheState::ColdBuilt;

    bool has(CoverageReason reason) const;
};
// Clears `complete` and lists the reason once.
void coverage_note_reason(SearchCoverage& coverage, CoverageReason reason);
// Lists the reason once without clearing `complete` (the in-memory fallback of the cache).
void coverage_append_reason(SearchCoverage& coverage, CoverageReason reason);
// Adds one journal's counts and reasons into the search's.
void search_coverage_merge(SearchCoverage& search, const SearchCoverage& journal);

struct SearchIoCounters {
    std::atomic<uint64_t> directories_listed{0};
    std::atomic<uint64_t> journals_opened{0};
    std::atomic<uint64_t> journal_bytes_read{0};
    std::atomic<uint64_t> cache_reads{0};
    std::atomic<uint64_t> cache_publishes{0};
    std::atomic<uint64_t> credential_files_opened{0};
};
// The process's counters.
SearchIoCounters& search_io_counters();

// What a journal looked like when it was opened.
struct JournalIdentity {
    uint64_t mtime_ns_low = 0;
    uint64_t mtime_ns_high = 0;
    uint64_t reserved_a = 0;
    uint64_t reserved_b = 0;
    uint64_t size = 0;
    uint64_t content_fingerprint = 0;
    bool operator==(const JournalIdentity&) const = default;
};

struct ListedJournal {
    std::string stem; // the session id
    std::filesystem::path path;
};

// FNV-1a 64 fed with a u64 as its 8 little-endian bytes.
uint64_t fnv1a_64_u64(uint64_t hash, uint64_t value);

struct CheckedJournal {
    platform::Fd file;
    JournalIdentity identity; // without its content fingerprint
};
// Opens for reading a regular file that is not a link: reason 5 (unreadable), 6 (a link), 7 (a
// directory or other non-regular file) or 8 (swapped for one between the check and the open).
std::expected<CheckedJournal, CoverageReason> journal_open_checked(const std::filesystem::path& path,
                                                                   SearchIoCounters& io);

struct BoundedRead {
    bool grew = false; // more than the limit was there
};
// Reads the whole file into `buffer` (cleared first), 8 KiB at a time, asking for at most
// limit + 1 bytes: reason 5 on a read error, 9 when the buffer cannot grow.
std::expected<BoundedRead, CoverageReason> journal_read_bounded(const platform::Fd& file, uint64_t size,
                                                                uint64_t limit, SearchIoCounters& io,
                                                                std::string& buffer);

// The project hash: the FNV-1a 64 of the directory's normalised form, as its lock name gives it.
uint64_t search_project_hash(const std::filesystem::path& project_dir);
// 16 lowercase hexadecimal digits.
std::string search_hex16(uint64_t value);

// Descending byte order, a longer stem first when one is a prefix of the other.
bool stem_order_desc(std::string_view a, std::string_view b);

} // namespace quarnel::agent
