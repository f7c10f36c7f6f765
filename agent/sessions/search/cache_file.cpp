/*
 * Stores the session search index as one binary image and reads it back, and fingerprints journals
 * so that a change in them can be noticed. cache_index_serialize writes a header, the rows with
 * their episodes and spans, and a trailing hash; cache_index_read loads the file and hands it to
 * cache_index_parse, which steps over the rows to find their starts, reads them on several threads
 * and gives out nothing until every check has passed. The field order is written down three times,
 * in the serializer, the skipping functions and the reading functions, and these must change
 * together. Worker threads share their input read-only and each fills its own slots of a result
 * sized beforehand.
 */
#include "agent/sessions/search/cache_file.h"

#include "platform/file.h"
#include "platform/file_stat.h"
#include "platform/thread_start.h"
#include "state/hash/fnv.h"
#include "text/utf8.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <span>

namespace quarnel::agent {

namespace {

// Eight bytes, which cache_index_parse compares before it reads the words after them.
constexpr std::string_view CF_MAGIC = "SSCH0003";
// 8 bytes of magic, four 32-bit words (16), four 64-bit fields (32) and the 32-bit row count (4)
// make 60. With the 8-byte trailer, the shortest image that can parse is 68 bytes.
constexpr size_t CF_HEADER_SIZE = 60;
// This and the next three limits are applied on reading, before a count or length is used to
// allocate or loop, so a damaged number cannot ask for a huge amount of memory. An index that
// exceeds one still serializes but does not parse again.
constexpr size_t CF_ROWS_MOST = 256;
constexpr size_t CF_EPISODES_MOST = 8192;
constexpr size_t CF_SPANS_MOST = 16384;
constexpr size_t CF_STRING_MOST = 131072;
// Bytes hashed at each end of a journal. In a journal of 10000 bytes, offsets 4096 to 5903 lie
// outside both windows, so a change there leaves the content fingerprint as it was.
constexpr uint64_t CF_FINGERPRINT_WINDOW = 4096;
// An image this long has its trailer hashed on a thread of its own while it is read.
constexpr size_t CF_HASH_APART_MIN = 1u << 20;
constexpr size_t CF_READERS_MOST = 8;
constexpr size_t CF_ROWS_PER_READER = 16;
constexpr size_t CF_JOURNALS_PER_READER = 16;
constexpr size_t CF_THREAD_STACK = 256u << 10;

// Writes the lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
// CfCursor::take reverses this.
void cf_put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
void cf_put_u64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
// The length counts bytes and no terminator follows: "ab" is stored as 02 00 00 00 61 62.
void cf_put_string(std::string& out, std::string_view s)
{
    cf_put_u32(out, static_cast<uint32_t>(s.size()));
    out += s;
}

// Bounds-checked reads over the bytes before the trailer.
struct CfCursor {
    std::string_view bytes;
    // Must not be past the end of `bytes` when a read begins: the checks compute `bytes.size() -
    // at` unsigned, and a larger `at` would wrap to a huge remainder. Code that adds to `at`
    // directly therefore compares it with the size before the next read.
    size_t at = 0;
    // Once false it stays false, and later reads return zero or an empty string without moving.
    // Callers can read several fields in a row and test it once, before they rely on a value.
    bool ok = true;

    uint64_t take(size_t width)
    {
        if (!ok || bytes.size() - at < width) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        // Goes from the last byte to the first, so the byte stored first ends up lowest. `width`
        // is at most 8, the size of the result.
        for (size_t i = width; i-- > 0;)
            v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        at += width;
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }
    std::string string()
    {
        const uint32_t n = u32();
        // `ok` is tested as well because a failed length read gives 0, which would otherwise pass
        // for an empty string.
        if (!ok || n > CF_STRING_MOST || bytes.size() - at < n) {
            ok = false;
            return {};
        }
        const std::string_view s = bytes.substr(at, n);
        at += n;
        if (!text::utf8_is_valid(s)) {
            ok = false;
            return {};
        }
        return std::string(s);
    }
    // Steps over a string, checking only its length.
    void skip_string()
    {
        const uint32_t n = u32();
        if (!ok || n > CF_STRING_MOST || bytes.size() - at < n) {
            ok = false;
            return;
        }
        at += n;
    }
};

// Steps over one episode checking only what the reading needs to find the next: lengths, counts
// and the origin byte that decides a span's size.
bool cf_skip_episode(CfCursor& c)
{
    c.skip_string();
    c.skip_string();
    // Branch byte, four 64-bit fields (tip, start, end, time), the incomplete-turn byte and the
    // spans digest: 42 bytes.
    c.at += 1 + 4 * 8 + 1 + 8;
    if (c.at > c.bytes.size())
        return false;
    c.skip_string();
    // The text hash and the policy fingerprint, 8 bytes each.
    c.at += 16;
    if (c.at > c.bytes.size())
        return false;
    c.skip_string();
    const uint32_t spans = c.u32();
    if (!c.ok || spans == 0 || spans > CF_SPANS_MOST)
        return false;
    for (uint32_t i = 0; i < spans && c.ok; ++i) {
        c.at += 8;
        if (c.at > c.bytes.size())
            return false;
        const uint8_t origin = c.u8();
        // The entry index is stored just for origin 1, and three 64-bit line fields follow, so a
        // whole span takes 33 bytes, or 37 with the entry index.
        c.at += (origin == 1 ? 4 : 0) + 24;
        if (c.at > c.bytes.size())
            return false;
    }
    return c.ok;
}

bool cf_read_episode(CfCursor& c, SearchEpisode& e)
{
    e.episode_key = c.string();
    e.session = c.string();
    const uint8_t branch = c.u8();
    // The serializer stores the enum value plus one, so a zero byte is refused and 1 to 3 map back
    // to 0 to 2.
    if (branch < 1 || branch > 3)
        return false;
    e.branch = static_cast<EpisodeBranch>(branch - 1);
    const uint64_t tip = c.u64(), start = c.u64(), end = c.u64();
    // Record ids take 64 bits in the image but 32 in memory; a larger one is refused, since the
    // cast would silently turn it into another id.
    if (tip > UINT32_MAX || start > UINT32_MAX || end > UINT32_MAX)
        return false;
    e.tip_id = static_cast<uint32_t>(tip);
    e.start_id = static_cast<uint32_t>(start);
    e.end_id = static_cast<uint32_t>(end);
    e.time_ms = c.u64();
    e.incomplete_turn = c.u8() != 0;
    e.spans_digest = c.u64();
    e.text = c.string();
    e.text_hash = c.u64();
    e.policy_fingerprint = c.u64();
    e.source_id = c.string();
    const uint32_t spans = c.u32();
    if (!c.ok || spans == 0 || spans > CF_SPANS_MOST)
        return false;
    e.spans.reserve(spans);
    for (uint32_t i = 0; i < spans && c.ok; ++i) {
        EpisodeSpan s;
        const uint64_t record = c.u64();
        const uint8_t origin = c.u8();
        if (record > UINT32_MAX || origin > 1)
            return false;
        s.record_id = static_cast<uint32_t>(record);
        s.origin = origin;
        if (origin == 1)
            s.entry_index = c.u32();
        s.line_start = c.u64();
        s.line_end = c.u64();
        s.line_hash = c.u64();
        if (s.line_end < s.line_start)
            return false;
        e.spans.push_back(s);
    }
    // Recomputes both hashes from what was just read, so an episode whose text or spans disagree
    // with its stored digests fails the whole parse.
    return c.ok && state::fnv1a_64(e.text) == e.text_hash && episode_spans_digest(e.spans) == e.spans_digest;
}

bool cf_read_row(CfCursor& c, CacheRow& row)
{
    row.session = c.string();
    row.identity.reserved_a = c.u64();
    row.identity.reserved_b = c.u64();
    row.identity.size = c.u64();
    row.identity.mtime_ns_low = c.u64();
    row.identity.mtime_ns_high = c.u64();
    row.identity.content_fingerprint = c.u64();
    row.parsed_len = c.u64();
    row.prefix_hash = c.u64();
    row.truncated_tail = c.u8() != 0;
    row.lines_dropped = c.u8() != 0;
    row.critical_stop = c.u8() != 0;
    row.journal_byte_limit = c.u8() != 0;
    row.corpus_byte_limit = c.u8() != 0;
    const uint32_t episodes = c.u32();
    if (!c.ok || episodes > CF_EPISODES_MOST)
        return false;
    // Sized first and filled in place; the count has already been held to the limit above.
    row.episodes.resize(episodes);
    for (SearchEpisode& episode : row.episodes)
        if (!cf_read_episode(c, episode))
            return false;
    return c.ok;
}

size_t cf_reader_count()
{
    // hardware_concurrency may return 0 when the number is unknown, which the lower bound turns
    // into 1.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, CF_READERS_MOST);
}

// Joins threads that read the image on every way out, before the image is freed.
struct CfThreads {
    std::vector<platform::JoinableThread> threads;
    // Leaves the joined threads in the vector, so cache_index_parse can still tell afterwards
    // whether the hash ran on its own thread.
    void join()
    {
        for (platform::JoinableThread& thread : threads)
            thread.join();
    }
    ~CfThreads() { join(); }
};

} // namespace

// Hashes the length, the first window and, for longer input, the last window. The steps match
// journal_fingerprint, so bytes in memory and a fully read file of the same content get the same
// value. At 5000 bytes the windows overlap: the second starts at offset 904.
uint64_t journal_fingerprint_of(std::string_view bytes)
{
    const uint64_t n = bytes.size();
    uint64_t h = fnv1a_64_u64(state::FNV1A_64_OFFSET_BASIS, n);
    h = state::fnv1a_64_extend(h, bytes.substr(0, static_cast<size_t>(std::min(n, CF_FINGERPRINT_WINDOW))));
    if (n > CF_FINGERPRINT_WINDOW)
        h = state::fnv1a_64_extend(h, bytes.substr(static_cast<size_t>(n - CF_FINGERPRINT_WINDOW)));
    return h;
}

std::optional<JournalIdentity> journal_fingerprint(const std::filesystem::path& path, SearchIoCounters& io)
{
    auto opened = journal_open_checked(path, io);
    if (!opened)
        return std::nullopt;
    // The size seen at opening is used throughout, for the hash and for both offsets, so the
    // fingerprint belongs to the identity that is returned.
    const uint64_t size = opened->identity.size;
    uint64_t h = fnv1a_64_u64(state::FNV1A_64_OFFSET_BASIS, size);
    std::string window(CF_FINGERPRINT_WINDOW, '\0');
    auto read_full = [&](uint64_t offset, size_t wanted) -> std::optional<size_t> {
        const Result<size_t> got = platform::read_at(opened->file, offset, std::span<char>(window.data(), wanted));
        if (!got)
            return std::nullopt;
        const size_t done = *got;
        // Relaxed order is enough for a plain tally, and it must be atomic because
        // journal_fingerprints shares `io` among its threads.
        io.journal_bytes_read.fetch_add(done, std::memory_order_relaxed);
        return done;
    };
    if (size > 0) {
        auto got = read_full(0, static_cast<size_t>(std::min(size, CF_FINGERPRINT_WINDOW)));
        if (!got)
            return std::nullopt;
        h = state::fnv1a_64_extend(h, std::string_view(window).substr(0, *got));
    }
    if (size > CF_FINGERPRINT_WINDOW) {
        // Reuses the buffer, which is possible because the first window is already hashed into
        // `h`.
        auto got = read_full(size - CF_FINGERPRINT_WINDOW, CF_FINGERPRINT_WINDOW);
        if (!got)
            return std::nullopt;
        h = state::fnv1a_64_extend(h, std::string_view(window).substr(0, *got));
    }
    JournalIdentity identity = opened->identity;
    identity.content_fingerprint = h;
    return identity;
}

// Depends on the order of the rows. It leaves out parsed_len, the flags, the episodes and the
// generation; in a stored image those are covered by the trailer.
uint64_t cache_index_fingerprint(uint64_t project_hash, uint64_t policy_fingerprint, const std::vector<CacheRow>& rows)
{
    uint64_t h = fnv1a_64_u64(state::FNV1A_64_OFFSET_BASIS, project_hash);
    h = fnv1a_64_u64(h, policy_fingerprint);
    for (const CacheRow& row : rows) {
        h = state::fnv1a_64_extend(h, row.session);
        for (const uint64_t v : {row.identity.reserved_a, row.identity.reserved_b, row.identity.size,
                                 row.identity.mtime_ns_low, row.identity.mtime_ns_high,
                                 row.identity.content_fingerprint, row.prefix_hash})
            h = fnv1a_64_u64(h, v);
    }
    return h;
}

std::string cache_index_serialize(const CacheIndex& index)
{
    std::string out;
    out.reserve(4096);
    out += CF_MAGIC;
    // cache_index_parse demands exactly these four words, so changing one here without changing it
    // there makes each new image unreadable.
    for (const uint32_t word : {3u, 1u, 1u, 1u})
        cf_put_u32(out, word);
    cf_put_u64(out, index.project_hash);
    cf_put_u64(out, index.policy_fingerprint);
    cf_put_u64(out, index.generation);
    // Written as given, not computed here: the caller must have set it with
    // cache_index_fingerprint over these same rows, or parsing refuses the image.
    cf_put_u64(out, index.index_fingerprint);
    cf_put_u32(out, static_cast<uint32_t>(index.rows.size()));
    for (const CacheRow& row : index.rows) {
        cf_put_string(out, row.session);
        for (const uint64_t v : {row.identity.reserved_a, row.identity.reserved_b, row.identity.size,
                                 row.identity.mtime_ns_low, row.identity.mtime_ns_high,
                                 row.identity.content_fingerprint, row.parsed_len, row.prefix_hash})
            cf_put_u64(out, v);
        for (const bool flag : {row.truncated_tail, row.lines_dropped, row.critical_stop, row.journal_byte_limit,
                                row.corpus_byte_limit})
            out.push_back(flag ? 1 : 0);
        cf_put_u32(out, static_cast<uint32_t>(row.episodes.size()));
        for (const SearchEpisode& e : row.episodes) {
            cf_put_string(out, e.episode_key);
            cf_put_string(out, e.session);
            out.push_back(static_cast<char>(static_cast<uint8_t>(e.branch) + 1));
            cf_put_u64(out, e.tip_id);
            cf_put_u64(out, e.start_id);
            cf_put_u64(out, e.end_id);
            cf_put_u64(out, e.time_ms);
            out.push_back(e.incomplete_turn ? 1 : 0);
            cf_put_u64(out, e.spans_digest);
            cf_put_string(out, e.text);
            cf_put_u64(out, e.text_hash);
            cf_put_u64(out, e.policy_fingerprint);
            cf_put_string(out, e.source_id);
            cf_put_u32(out, static_cast<uint32_t>(e.spans.size()));
            for (const EpisodeSpan& s : e.spans) {
                cf_put_u64(out, s.record_id);
                out.push_back(static_cast<char>(s.origin));
                if (s.origin == 1)
                    cf_put_u32(out, s.entry_index);
                cf_put_u64(out, s.line_start);
                cf_put_u64(out, s.line_end);
                cf_put_u64(out, s.line_hash);
            }
        }
    }
    // The argument is evaluated before the call appends anything, so the hash covers everything up
    // to the trailer and not the trailer itself.
    cf_put_u64(out, state::fnv1a_64(out));
    return out;
}

std::optional<CacheIndex> cache_index_parse(std::string_view image, uint64_t project_hash, uint64_t policy_fingerprint,
                                            const CacheIndexAccept& accept, bool* accepted)
{
    const size_t n = image.size();
    if (n < CF_HEADER_SIZE + 8)
        return std::nullopt;
    // The trailer's hash runs on a thread of its own while the rows are read; nothing read is
    // given out before it holds.
    const uint64_t trailer = CfCursor{image.substr(n - 8)}.u64();
    const std::string_view body = image.substr(0, n - 8);
    uint64_t body_hash = 0;
    // Declared after `body_hash`, so on an early return its destructor joins the thread before the
    // variable that thread writes goes away.
    CfThreads hashing;
    if (body.size() >= CF_HASH_APART_MIN)
        if (Result<platform::JoinableThread> started = platform::thread_start_joinable(
                CF_THREAD_STACK, [&body_hash, body] { body_hash = state::fnv1a_64(body); }))
            hashing.threads.push_back(std::move(*started));
    // Taken for a body under 1 MiB, and also when the hashing thread could not start; the hash is
    // then checked before any row is read.
    if (hashing.threads.empty() && trailer != state::fnv1a_64(body))
        return std::nullopt;

    CfCursor c{body};
    if (image.substr(0, 8) != CF_MAGIC)
        return std::nullopt;
    c.at = 8;
    if (c.u32() != 3 || c.u32() != 1 || c.u32() != 1 || c.u32() != 1)
        return std::nullopt;
    CacheIndex index;
    index.project_hash = c.u64();
    index.policy_fingerprint = c.u64();
    index.generation = c.u64();
    index.index_fingerprint = c.u64();
    const uint32_t rows = c.u32();
    // An image made for another project or policy is refused just like a damaged one.
    if (index.project_hash != project_hash || index.policy_fingerprint != policy_fingerprint || rows > CF_ROWS_MOST)
        return std::nullopt;

    // Where each row starts, found by stepping over the rows; then the rows are read whole, with
    // every check, on a few threads at once.
    std::vector<size_t> starts;
    starts.reserve(size_t(rows) + 1);
    for (uint32_t r = 0; r < rows; ++r) {
        starts.push_back(c.at);
        c.skip_string();
        // Eight 64-bit fields, six of the identity plus parsed_len and prefix_hash, and five flag
        // bytes: 69 bytes.
        c.at += 8 * 8 + 5;
        if (c.at > body.size())
            return std::nullopt;
        const uint32_t episodes = c.u32();
        if (!c.ok || episodes > CF_EPISODES_MOST)
            return std::nullopt;
        for (uint32_t e = 0; e < episodes; ++e)
            if (!cf_skip_episode(c))
                return std::nullopt;
    }
    // The rows must end exactly where the trailer begins; leftover bytes refuse the image.
    if (!c.ok || c.at != body.size())
        return std::nullopt;
    // The end of the last row, so that row r always spans starts[r] to starts[r + 1].
    starts.push_back(c.at);

    index.rows.resize(rows);
    // One worker per 16 rows, rounded up and capped by the reader count: 40 rows ask for (40 + 15)
    // / 16 = 3. With no rows this is 0, and the calling thread runs an empty loop.
    const size_t workers = std::min<size_t>(cf_reader_count(), (size_t(rows) + CF_ROWS_PER_READER - 1) / CF_ROWS_PER_READER);
    std::atomic<bool> failed{false};
    auto read_rows = [&](size_t worker, size_t count) {
        // Each worker takes every count-th row: with three workers, worker 1 reads rows 1, 4, 7
        // and so on. No two touch the same element of index.rows, which is not resized meanwhile,
        // so no lock is needed.
        for (size_t r = worker; r < rows && !failed.load(std::memory_order_relaxed); r += count) {
            // The view ends where this row ends, so a wrong length inside it cannot reach into the
            // next row; the check below also demands that the row is used up.
            CfCursor row{body.substr(0, starts[r + 1])};
            row.at = starts[r];
            if (!cf_read_row(row, index.rows[r]) || row.at != starts[r + 1])
                failed.store(true, std::memory_order_relaxed);
        }
    };
    {
        CfThreads readers;
        // The calling thread takes share 0 itself. If a reader cannot start, its share stays
        // unread and the image is refused.
        for (size_t w = 1; w < workers; ++w)
            if (Result<platform::JoinableThread> started =
                    platform::thread_start_joinable(CF_THREAD_STACK, [&read_rows, w, workers] { read_rows(w, workers); }))
                readers.threads.push_back(std::move(*started));
            else
                failed.store(true);
        read_rows(0, std::max<size_t>(workers, 1));
    }
    // The readers were joined when the block above closed, so the flag and the rows are final
    // here.
    if (failed.load() ||
        cache_index_fingerprint(index.project_hash, index.policy_fingerprint, index.rows) != index.index_fingerprint)
        return std::nullopt;
    // For a large image this can run before the trailer is confirmed, so `accept` must not treat
    // the index as final. Its answer is passed on only after the hash holds, and a refusal still
    // returns the index.
    const bool taken = accept ? accept(index) : true;
    hashing.join();
    if (!hashing.threads.empty() && body_hash != trailer)
        return std::nullopt;
    if (accepted)
        *accepted = taken;
    return index;
}

// The result keeps the order of `paths`, with an empty entry for each journal that could not be
// opened or read.
std::vector<std::optional<JournalIdentity>> journal_fingerprints(const std::vector<std::filesystem::path>& paths,
                                                                 SearchIoCounters& io)
{
    std::vector<std::optional<JournalIdentity>> out(paths.size());
    const size_t workers = std::min<size_t>(cf_reader_count(), (paths.size() + CF_JOURNALS_PER_READER - 1) / CF_JOURNALS_PER_READER);
    auto take = [&](size_t worker, size_t count) {
        for (size_t i = worker; i < paths.size(); i += count)
            out[i] = journal_fingerprint(paths[i], io);
    };
    // Stays fixed even if fewer threads start, because it is the stride that decides which paths
    // belong to which share.
    size_t count = std::max<size_t>(workers, 1);
    {
        CfThreads readers;
        for (size_t w = 1; w < count; ++w) {
            Result<platform::JoinableThread> started =
                platform::thread_start_joinable(CF_THREAD_STACK, [&take, w, count] { take(w, count); });
            if (!started)
                break; // the first `w` workers' shares are read below
            readers.threads.push_back(std::move(*started));
        }
        // The started threads plus the calling one. With three shares and the second thread
        // failing to start, this is 2, and share 2 (paths 2, 5, 8 and on) is read after the join.
        const size_t running = readers.threads.size() + 1;
        take(0, count);
        readers.join();
        // Shares of workers that could not start are read here.
        for (size_t w = running; w < count; ++w)
            take(w, count);
    }
    return out;
}

CacheRead cache_index_read(const std::filesystem::path& cache_dir, uint64_t project_hash, uint64_t policy_fingerprint,
                           SearchIoCounters& io, const CacheIndexAccept& accept)
{
    const std::filesystem::path path = cache_dir / CACHE_FILE_NAME;
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    // Nothing at the path means Missing; a failed query means Invalid, since the file may well
    // exist.
    if (!type || !*type)
        return {type ? CacheReadStatus::Missing : CacheReadStatus::Invalid, std::nullopt};
    if (**type == platform::EntryType::Directory || **type == platform::EntryType::Symlink)
        return {CacheReadStatus::Invalid, std::nullopt};
    auto opened = journal_open_checked(path, io);
    if (!opened)
        return {CacheReadStatus::Invalid, std::nullopt};
    io.cache_reads.fetch_add(1, std::memory_order_relaxed);
    std::string image;
    auto read = journal_read_bounded(opened->file, opened->identity.size, CACHE_READ_LIMIT, io, image);
    if (!read || read->grew)
        return {CacheReadStatus::Invalid, std::nullopt};
    bool accepted = false;
    auto index = cache_index_parse(image, project_hash, policy_fingerprint, accept, &accepted);
    // Covers a damaged image as well as one for another project or policy. A Valid result can
    // still carry false as its last field, when `accept` turned the index down.
    if (!index)
        return {CacheReadStatus::Invalid, std::nullopt, false};
    return {CacheReadStatus::Valid, std::move(index), accepted};
}

} // namespace quarnel::agent
