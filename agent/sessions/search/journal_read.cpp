/*
 * Turns one listed journal into parsed entries for search, within byte, line and record bounds. A
 * journal that fits the limit is read whole, any other as its first line plus its newest lines;
 * the bytes are then cut at the last line feed, hashed and parsed line by line. A failure to open
 * or read counts the journal as skipped and returns nothing, while a dropped line is noted in the
 * coverage and the rest is kept. Both ways of reading fill the caller's buffer, and entry offsets
 * refer to that buffer, not to the file.
 */
#include "agent/sessions/search/journal_read.h"

#include "agent/journal/journal_line.h"
#include "agent/journal/tree_index.h"
#include "platform/dir_handle.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "state/hash/fnv.h"

#include <span>

namespace quarnel::agent {

namespace {

constexpr uint64_t JRD_HEAD_LINE_CAP = 1048576;
constexpr uint64_t JRD_LINE_CAP = 1048576;
constexpr size_t JRD_RECORD_CAP = 16384;
constexpr size_t JRD_CHUNK = 8192;

// Reads up to `want` bytes appended to `out`; 0 at the end.
std::expected<size_t, CoverageReason> jrd_read_chunk(int fd, size_t want, std::string& out, SearchIoCounters& io)
{
    char chunk[JRD_CHUNK];
    const Result<size_t> n = platform::read_some(fd, std::span<char>(chunk, std::min(want, JRD_CHUNK)));
    if (!n) {
        // A broken pipe is taken as the end of the data and not as an error, so what was read
        // before it is still used.
        if (platform::error_is_broken_pipe(n.error()))
            return 0;
        return std::unexpected(CoverageReason::UnreadableJournal);
    }
    io.journal_bytes_read.fetch_add(static_cast<uint64_t>(*n), std::memory_order_relaxed);
    out.append(chunk, *n);
    return *n;
}

void jrd_skip_journal(SearchCoverage& coverage, CoverageReason reason)
{
    coverage.skipped_journals += 1;
    coverage_note_reason(coverage, reason);
}

} // namespace

std::expected<void, CoverageReason> journal_read_head_tail(const platform::Fd& file, uint64_t size, uint64_t limit,
                                                           SearchIoCounters& io, std::string& buffer)
{
    if (!platform::seek_to(file, 0))
        return std::unexpected(CoverageReason::UnreadableJournal);
    buffer.clear();
    // The search for the first line stops at 1 MiB or at the limit, whichever is smaller. With no
    // line feed by then, head stays 0 and the resize below throws these bytes away, leaving a tail
    // without a first line.
    const uint64_t head_bound = std::min(limit, JRD_HEAD_LINE_CAP);
    size_t head = 0;
    for (;;) {
        if (buffer.size() >= head_bound)
            break;
        const size_t before = buffer.size();
        const size_t n = QUARNEL_TRY(jrd_read_chunk(file.get(), static_cast<size_t>(head_bound - buffer.size()), buffer, io));
        if (n == 0)
            break;
        const size_t newline = buffer.find('\n', before);
        if (newline != std::string::npos) {
            head = newline + 1;
            break;
        }
    }
    buffer.resize(head);
    // With a size of 40 MiB and a limit of 32 MiB the tail is wanted from 8 MiB on. If the first
    // line reaches past the wanted start, the tail begins right after that line, so none of it is
    // held twice.
    const uint64_t desired_start = size >= limit ? size - limit : 0;
    const uint64_t tail_start = std::max<uint64_t>(desired_start, head);
    if (!platform::seek_to(file, tail_start))
        return std::unexpected(CoverageReason::UnreadableJournal);
    const uint64_t room = size > tail_start ? std::min(limit, size - tail_start) : 0;
    try {
        buffer.reserve(static_cast<size_t>(head + room));
    } catch (...) {
        return std::unexpected(CoverageReason::AllocationLimitExceeded);
    }
    uint64_t tail = 0;
    // Bounded by the limit and not by the size, so lines appended since the size was taken are
    // read too while there is room.
    while (tail < limit) {
        const size_t n = QUARNEL_TRY(jrd_read_chunk(file.get(), static_cast<size_t>(std::min<uint64_t>(JRD_CHUNK, limit - tail)),
                                                buffer, io));
        if (n == 0)
            break;
        tail += n;
    }
    // A tail that starts where the first line ends is already on a line boundary and loses
    // nothing. When a tail cut inside a line holds no line feed at all, just the first line is
    // left.
    if (desired_start > head) {
        // The tail begins inside a line: its first line is dropped.
        const size_t newline = buffer.find('\n', head);
        buffer.erase(head, newline == std::string::npos ? std::string::npos : newline + 1 - head);
    }
    return {};
}

std::optional<ParsedJournal> search_journal_read(const ListedJournal& listed, uint64_t budget, SearchIoCounters& io,
                                                 SearchCoverage& coverage, std::string& buffer)
{
    if (budget == 0) {
        jrd_skip_journal(coverage, CoverageReason::CorpusByteLimitExceeded);
        return std::nullopt;
    }
    auto opened = journal_open_checked(listed.path, io);
    if (!opened) {
        jrd_skip_journal(coverage, opened.error());
        return std::nullopt;
    }
    const uint64_t limit = std::min(budget, SEARCH_JOURNAL_BYTE_CAP);
    uint64_t size = opened->identity.size;
    // The corpus reason is added when the budget passed in, and not the cap for one journal, set
    // the limit.
    auto over_limit = [&] {
        coverage_note_reason(coverage, CoverageReason::JournalByteLimitExceeded);
        if (budget < SEARCH_JOURNAL_BYTE_CAP)
            coverage_note_reason(coverage, CoverageReason::CorpusByteLimitExceeded);
    };
    if (size > limit) {
        over_limit();
        if (auto read = journal_read_head_tail(opened->file, size, limit, io, buffer); !read) {
            jrd_skip_journal(coverage, read.error());
            return std::nullopt;
        }
    } else {
        auto read = journal_read_bounded(opened->file, size, limit, io, buffer);
        if (!read) {
            jrd_skip_journal(coverage, read.error());
            return std::nullopt;
        }
        // A journal that grew during the bounded read is handled like one over the limit and read
        // again. Its size is asked for once more so that the tail is placed by the current length;
        // if that fails, the earlier size stands.
        if (read->grew) {
            over_limit();
            if (const Result<uint64_t> now = platform::open_file_size(opened->file))
                size = *now;
            if (auto again = journal_read_head_tail(opened->file, size, limit, io, buffer); !again) {
                jrd_skip_journal(coverage, again.error());
                return std::nullopt;
            }
        }
    }
    // Asked of the open handle after the reads, so the identity describes the file that was read
    // even if the path now names another. The size is the file's and can be larger than the
    // buffer.
    const Result<platform::HandleFacts> facts = platform::handle_facts(opened->file);
    if (!facts) {
        jrd_skip_journal(coverage, CoverageReason::UnreadableJournal);
        return std::nullopt;
    }
    ParsedJournal out;
    out.path = listed.path;
    out.session = listed.stem;
    out.identity.mtime_ns_low = facts->modified_ns < 0 ? 0 : static_cast<uint64_t>(facts->modified_ns);
    out.identity.size = facts->size;
    // A buffer of "a\nb" gives a parsed_len of 2. The unfinished "b" is reported as a truncated
    // tail and is neither hashed nor parsed.
    const size_t last = buffer.rfind('\n');
    out.parsed_len = last == std::string::npos ? 0 : last + 1;
    if (out.parsed_len < buffer.size()) {
        coverage.truncated_tails += 1;
        coverage_note_reason(coverage, CoverageReason::TruncatedTail);
        out.truncated_tail = true;
    }
    const std::string_view parsed = std::string_view(buffer).substr(0, out.parsed_len);
    out.prefix_hash = state::fnv1a_64(parsed);

    size_t start = 0;
    while (start < parsed.size()) {
        // A line feed is found each time because the parsed text ends with one. In "a\r\n\nb\n"
        // the two lines span 0 to 3 and 4 to 6, and the empty line between them gives no entry.
        const size_t end = parsed.find('\n', start);
        std::string_view line = parsed.substr(start, end - start);
        const uint64_t line_start = start;
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.size() > JRD_LINE_CAP) {
            coverage.skipped_records += 1;
            coverage_note_reason(coverage, CoverageReason::OversizedLine);
            out.lines_dropped = true;
            continue;
        }
        // Entries before the critical record are kept and nothing after it is looked at. The test
        // stands before the record cap, so critical_stop is set even when 16,384 entries are
        // already held.
        if (auto probe = journal_line_probe(line); probe && probe->kind == TreeKind::CriticalOther) {
            coverage.skipped_records += 1;
            coverage_note_reason(coverage, CoverageReason::UnknownCriticalRecord);
            out.critical_stop = true;
            break;
        }
        // Malformed and oversized lines do not count toward the cap. Reaching it adds one to
        // skipped_records, however many lines remain.
        if (out.entries.size() >= JRD_RECORD_CAP) {
            coverage.skipped_records += 1;
            coverage_note_reason(coverage, CoverageReason::RecordLimitExceeded);
            out.lines_dropped = true;
            break;
        }
        auto record = session_parse_journal_line(line);
        if (!record) {
            coverage.skipped_records += 1;
            coverage_note_reason(coverage, CoverageReason::MalformedRecord);
            out.lines_dropped = true;
            continue;
        }
        out.entries.push_back({std::move(*record), line_start, start, state::fnv1a_64(line)});
    }
    coverage.scanned_journals += 1;
    return out;
}

} // namespace quarnel::agent
