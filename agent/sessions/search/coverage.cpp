/*
 * Provides what the session search shares: the record of why a result falls short, limited reading
 * of journals, and small hash and hex helpers. journal_open_checked yields an open file with its
 * size and time, and journal_read_bounded reads from that same handle, so the path is not looked
 * up twice. Both fail with a CoverageReason, the value a SearchCoverage collects. A reason that is
 * noted marks the coverage incomplete, while one that is appended does not, and
 * search_coverage_merge folds one journal's record into that of the search.
 */
#include "agent/sessions/search/coverage.h"

#include "platform/dir_handle.h"
#include "platform/file_read.h"
#include "state/fs/path_key.h"
#include "state/hash/fnv.h"
#include "text/hex.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>

namespace quarnel::agent {

namespace {

// Indexed by the enum's numeric value, so the names must stand in the order of CoverageReason; a
// reason added in the middle needs its name at the same place.
constexpr auto COV_REASON_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 25>{
        "unreadable_bucket",
        "symlink_or_non_dir_bucket",
        "directory_entry_limit_exceeded",
        "directory_entry_read_error",
        "journal_count_limit_exceeded",
        "unreadable_journal",
        "symlink_rejected",
        "non_regular_rejected",
        "swap_or_non_regular_rejected",
        "allocation_limit_exceeded",
        "journal_byte_limit_exceeded",
        "corpus_byte_limit_exceeded",
        "truncated_tail",
        "oversized_line",
        "unknown_critical_record",
        "record_limit_exceeded",
        "malformed_record",
        "duplicate_record_id",
        "cycle_detected",
        "missing_parent",
        "episode_count_limit_exceeded",
        "episode_byte_limit_exceeded",
        "safe_corpus_byte_limit_exceeded",
        "credential_policy_unavailable",
        "cache_fallback_memory_only",
    };
});

constexpr size_t COV_READ_CHUNK = 8192;

// The identity stores an unsigned time, in which a negative one would turn into a huge number.
uint64_t cov_mtime_ns(int64_t modified_ns)
{
    return modified_ns < 0 ? 0 : static_cast<uint64_t>(modified_ns);
}

} // namespace

std::string_view coverage_reason_name(CoverageReason reason) { return COV_REASON_NAMES[static_cast<size_t>(reason)]; }

std::string_view cache_state_name(CacheState state)
{
    static constexpr auto NAMES = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"cold_built", "reused_warm", "updated_incremental", "rebuilt_corrupt_or_stale", "memory_only_fallback"});
    });
    return NAMES[static_cast<size_t>(state)];
}

bool SearchCoverage::has(CoverageReason reason) const
{
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// For reasons that mean something is missing from the result. A reason that leaves the result
// whole, such as the cache staying in memory, goes through coverage_append_reason alone.
void coverage_note_reason(SearchCoverage& coverage, CoverageReason reason)
{
    coverage.complete = false;
    coverage_append_reason(coverage, reason);
}

void coverage_append_reason(SearchCoverage& coverage, CoverageReason reason)
{
    if (!coverage.has(reason))
        coverage.reasons.push_back(reason);
}

void search_coverage_merge(SearchCoverage& search, const SearchCoverage& journal)
{
    search.skipped_journals += journal.skipped_journals;
    search.skipped_records += journal.skipped_records;
    search.truncated_tails += journal.truncated_tails;
    search.redacted_blocks += journal.redacted_blocks;
    for (const CoverageReason reason : journal.reasons)
        coverage_append_reason(search, reason);
    // An incomplete journal makes the search incomplete only if it also gives a reason.
    if (!journal.reasons.empty() && !journal.complete)
        search.complete = false;
}

SearchIoCounters& search_io_counters()
{
    static SearchIoCounters counters;
    return counters;
}

// Takes the low byte first, so the result does not depend on the machine's byte order: 0x0102
// feeds 02, 01 and six zero bytes. The hash passed in is the running state, which lets calls be
// chained.
uint64_t fnv1a_64_u64(uint64_t hash, uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (8 * i)) & 0xff;
        hash *= state::FNV1A_64_PRIME;
    }
    return hash;
}

std::expected<CheckedJournal, CoverageReason> journal_open_checked(const std::filesystem::path& path,
                                                                   SearchIoCounters& io)
{
    // Checked before opening, because opening a FIFO for reading can block until a writer appears.
    const Result<platform::PathFacts> seen = platform::path_facts(path, platform::FollowLinks::No);
    if (!seen)
        return std::unexpected(CoverageReason::UnreadableJournal);
    if (seen->type == platform::EntryType::Symlink)
        return std::unexpected(CoverageReason::SymlinkRejected);
    if (seen->type != platform::EntryType::File)
        return std::unexpected(CoverageReason::NonRegularRejected);
    io.journals_opened.fetch_add(1, std::memory_order_relaxed);
    // The name may be replaced after the look above. A link put there makes this open fail, and is
    // reported as a swap rather than as an unreadable file.
    Result<platform::Fd> opened = platform::open_read_only_no_follow(path);
    if (!opened)
        return std::unexpected(platform::error_is_link_refused(opened.error()) ? CoverageReason::SwapOrNonRegularRejected
                                                                               : CoverageReason::UnreadableJournal);
    CheckedJournal out{std::move(*opened), {}};
    // Facts of the handle, not the path, so size and time belong to the file that will be read.
    // The content fingerprint is not filled in here.
    const Result<platform::HandleFacts> now = platform::handle_facts(out.file);
    if (!now)
        return std::unexpected(CoverageReason::UnreadableJournal);
    if (now->type != platform::EntryType::File)
        return std::unexpected(CoverageReason::SwapOrNonRegularRejected);
    out.identity.mtime_ns_low = cov_mtime_ns(now->modified_ns);
    out.identity.size = now->size;
    return out;
}

// Reads up to one byte past the limit to tell a file that just fits from a longer one. With a
// limit of 10, a file of 10 bytes gives false and one of 11 gives true, with all 11 left in the
// buffer. The limit must be below UINT64_MAX, or adding one wraps to 0.
std::expected<BoundedRead, CoverageReason> journal_read_bounded(const platform::Fd& file, uint64_t size,
                                                                uint64_t limit, SearchIoCounters& io,
                                                                std::string& buffer)
{
    buffer.clear();
    try {
        // The size only guides the reservation; the loop reads to the real end, so a file that has
        // grown is still read up to the limit.
        buffer.reserve(static_cast<size_t>(std::min(limit + 1, size)));
    } catch (const std::bad_alloc&) {
        return std::unexpected(CoverageReason::AllocationLimitExceeded);
    } catch (const std::length_error&) {
        return std::unexpected(CoverageReason::AllocationLimitExceeded);
    }
    char chunk[COV_READ_CHUNK];
    for (;;) {
        // At least 1, since the loop returns once the limit is passed. A read of 0 bytes therefore
        // means the end of the file.
        const uint64_t room = limit + 1 - buffer.size();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(COV_READ_CHUNK, room));
        const Result<size_t> n = platform::read_some(file.get(), std::span<char>(chunk, want));
        if (!n) {
            // A broken pipe is taken as the end of the data, and what was read before it stays in
            // the buffer.
            if (platform::error_is_broken_pipe(n.error()))
                return BoundedRead{false};
            return std::unexpected(CoverageReason::UnreadableJournal);
        }
        if (*n == 0)
            return BoundedRead{false};
        io.journal_bytes_read.fetch_add(static_cast<uint64_t>(*n), std::memory_order_relaxed);
        buffer.append(chunk, *n);
        if (buffer.size() > limit)
            return BoundedRead{true};
    }
}

// Each character is taken as a hex digit and shifts the value by four bits, so "1f" gives 31.
// Beyond sixteen digits only the last sixteen count.
uint64_t search_project_hash(const std::filesystem::path& project_dir)
{
    const std::string name = state::lock_name_for_key(project_dir.string());
    uint64_t value = 0;
    for (const char c : name)
        value = value << 4 | static_cast<uint64_t>(text::hex_digit_value(c));
    return value;
}

// Filled from the right, so unused places stay 0 and the width is fixed: 255 gives fourteen zeros
// and "ff".
std::string search_hex16(uint64_t value)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = DIGITS[value & 0xf];
    return out;
}

// Strict, as std::sort requires: equal stems answer false both ways. The comparison is by
// characters, not numbers, so "s9" comes before "s10".
bool stem_order_desc(std::string_view a, std::string_view b) { return b < a; }

} // namespace quarnel::agent
