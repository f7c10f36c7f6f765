/*
 * Reads the binary book index file back into memory, and supplies the number and string encoders
 * its format is made of. Loading goes outside in: the 64-byte header is matched first, then the
 * body is parsed through one bounds-checked cursor, and only then is the file kept open so that
 * chunk texts can be fetched on demand from the area after the body. Term lookups stay cheap
 * because a posting list remains encoded until a search asks for that term. Separate helpers
 * fingerprint the SQLite library and its write-ahead log, and that fingerprint, recorded in the
 * header, decides whether a cached index still counts.
 */
#include "tools/books/book_index.h"

#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/thread_start.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstring>

namespace quarnel::tools::books {

namespace fs = std::filesystem;

namespace {

// Header layout: magic at 0, version at 8, body hash at 12, the five fingerprint numbers at 16 to
// 55, body length at 56. The body starts at 64 and the chunk texts follow it.
constexpr size_t HEADER_SIZE = 64;
constexpr size_t NAME_CHARS_MAX = 120;
// Caps on what a count read from the file may reserve up front, so a damaged count cannot ask for
// a huge allocation. They are not limits: the vectors still grow past them.
constexpr size_t RESERVE_ROWS_MAX = 1'048'576;
constexpr size_t RESERVE_TERMS_MAX = 4'194'304;
// A body this long is hashed on a second thread while it is read: the byte-by-byte hash costs as
// much as the reading itself.
constexpr size_t HASH_APART_MIN = 1u << 20;
constexpr size_t HASH_THREAD_STACK = 64u << 10;

// Joins the body's hashing thread on every way out, before the body it reads is freed.
struct HashJoin {
    // join() runs here even when no thread was started or the loader has already joined it, so it
    // has to be harmless in both cases. The object must also be declared after the body and the
    // hash result, since locals are destroyed in reverse order.
    platform::JoinableThread thread;
    ~HashJoin() { thread.join(); }
};

// Assembled byte by byte from the top one down, so neither alignment nor the machine's byte order
// matters: 01 02 followed by six zeros gives 0x0201, which is 513.
uint64_t le64(const char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

uint64_t time_ns(const fs::file_time_type& time)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(time).time_since_epoch()).count();
    // A time before 1970 becomes 0, as the unsigned cast would turn it into a huge number.
    return since < 0 ? 0 : uint64_t(since);
}

// A cursor over the body; any overrun marks the file absent.
struct BodyReader {
    std::string_view body;
    size_t pos = 0;
    // Once set it stays set, so callers may do several reads in a row and test it once; failed
    // reads give 0 or an empty view meanwhile.
    bool bad = false;

    // Seven bits per byte, lowest group first, with the high bit meaning that more follow: AC 02
    // is 44 + (2 << 7) = 300. Ten bytes are enough for 64 bits, so a tenth byte that still asks
    // for more marks the input bad.
    uint64_t varint()
    {
        uint64_t value = 0;
        for (int shift = 0, i = 0; i < 10; ++i, shift += 7) {
            if (pos >= body.size()) {
                bad = true;
                return 0;
            }
            const auto byte = static_cast<unsigned char>(body[pos++]);
            value |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        bad = true;
        return 0;
    }
    // Undoes zigzag_write: the lowest bit is the sign, so 3 becomes 1 ^ -1 = -2 and 4 becomes 2.
    int64_t zigzag()
    {
        const uint64_t v = varint();
        return int64_t(v >> 1) ^ -int64_t(v & 1);
    }
    std::string_view bytes(uint64_t length)
    {
        // Compared with what is left instead of adding to pos, because a damaged length near the
        // 64-bit maximum would wrap the sum. pos never passes the body's size, so the subtraction
        // cannot wrap.
        if (bad || length > body.size() - pos) {
            bad = true;
            return {};
        }
        const std::string_view out = body.substr(pos, size_t(length));
        pos += size_t(length);
        return out;
    }
    std::string text() { return text::utf8_lossy(bytes(varint())); }
};

// Copies each term and its still encoded postings next to each other into the arena. Entries hold
// offsets, not views, because the arena moves as it grows. With a first term "cat" and 4 bytes of
// postings, the entry gets offsets 0 and 3, and the next term starts at 7.
bool index_read(BodyReader& in, BookTermIndex& index)
{
    index.heading = in.varint() != 0;
    const uint64_t terms = in.varint();
    if (in.bad)
        return false;
    index.entries.reserve(size_t(std::min<uint64_t>(terms, RESERVE_TERMS_MAX)));
    for (uint64_t t = 0; t < terms; ++t) {
        const std::string_view term = in.bytes(in.varint());
        const uint64_t count = in.varint();
        const std::string_view postings = in.bytes(in.varint());
        if (in.bad || count > UINT32_MAX)
            return false;
        TermEntry entry{};
        entry.term_offset = uint32_t(index.arena.size());
        entry.term_length = uint32_t(term.size());
        index.arena += term;
        entry.posting_count = uint32_t(count);
        entry.postings_offset = uint32_t(index.arena.size());
        entry.postings_length = uint32_t(postings.size());
        index.arena += postings;
        index.entries.push_back(entry);
    }
    return true;
}

} // namespace

std::optional<BookTermIndex> term_index_read(std::string_view bytes, size_t& position, std::span<const ChunkEntry> chunks,
                                             TermIndexKind kind)
{
    BodyReader in{bytes, position};
    BookTermIndex index;
    // The position is tested before index_read runs, since the cursor's arithmetic relies on
    // starting inside the bytes. On failure the caller's position is left as it was.
    if (position > bytes.size() || !index_read(in, index) || in.bad)
        return std::nullopt;
    position = in.pos;
    double counted = 0;
    for (const ChunkEntry& chunk : chunks)
        counted += kind == STEMS ? chunk.term_count : chunk.ident_count;
    index.average_length = chunks.empty() ? 1.0 : std::max(1.0, counted / double(chunks.size()));
    return index;
}

// The counterpart of BodyReader::varint: 300 is written as AC 02, and a value under 128 takes one
// byte.
void varint_write(std::string& out, uint64_t value)
{
    while (value >= 0x80) {
        out += char((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += char(value);
}

// Folds the sign into the lowest bit so that small negative numbers stay short: -1 becomes 1, 1
// becomes 2, -2 becomes 3. A plain varint of -1 would take ten bytes.
void zigzag_write(std::string& out, int64_t value)
{
    varint_write(out, (uint64_t(value) << 1) ^ uint64_t(value >> 63));
}

void string_write(std::string& out, std::string_view text)
{
    varint_write(out, text.size());
    out += text;
}

uint32_t fnv1a_32(std::string_view bytes)
{
    uint32_t hash = 2166136261u;
    for (char c : bytes) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed,
        // and the hash would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::optional<LibraryFingerprint> library_stamp(const fs::path& library)
{
    std::error_code error;
    const uint64_t size = fs::file_size(library, error);
    if (error)
        return std::nullopt;
    const fs::file_time_type modified = fs::last_write_time(library, error);
    if (error)
        return std::nullopt;
    LibraryFingerprint print;
    print.size = size;
    print.modified_ns = std::min<uint64_t>(time_ns(modified), uint64_t(INT64_MAX));
    fs::path log = library;
    log += "-wal";
    const uint64_t log_size = fs::file_size(log, error);
    // A missing log is no failure: its size, time and salt simply stay 0, which is itself part of
    // the fingerprint.
    if (!error) {
        print.log_size = log_size;
        const fs::file_time_type log_time = fs::last_write_time(log, error);
        if (!error)
            print.log_modified_ns = std::min<uint64_t>(time_ns(log_time), uint64_t(INT64_MAX));
        if (log_size != 0)
            if (Result<platform::Fd> fd = platform::open_file(log, {.wait_on_pipe = false})) {
                char head[24];
                if (platform::read_exact_at(*fd, 0, head)) {
                    uint64_t salt = 0;
                    // Bytes 16 to 23 of a SQLite write-ahead log header are its two salts, which
                    // change when the log is restarted. They tell apart logs whose size and time
                    // happen to agree.
                    for (int i = 16; i < 24; ++i)
                        salt = (salt << 8) | static_cast<unsigned char>(head[i]);
                    print.log_salt = salt;
                }
            }
    }
    return print;
}

// Mixes in all 40 bytes of the five numbers, each lowest byte first, then folds the upper half of
// the hash onto the lower so that both halves affect the eight digits.
std::string book_stamp(const LibraryFingerprint& f)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint64_t value : {f.size, f.modified_ns, f.log_size, f.log_modified_ns, f.log_salt})
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 1099511628211ull;
        }
    const uint32_t folded = uint32_t(hash ^ (hash >> 32));
    char out[9];
    std::snprintf(out, sizeof out, "%08x", folded);
    return out;
}

// Accepts upper-case digits too, although book_stamp writes lower-case ones only.
bool is_book_stamp(std::string_view text)
{
    return text.size() == 8 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

const TermEntry* BookTermIndex::find(std::string_view term_text) const
{
    // The binary search depends on entries being in ascending byte order. It yields the first term
    // not less than the wanted one, so equality still has to be checked. The returned pointer is
    // good only while entries is unchanged.
    auto it = std::lower_bound(entries.begin(), entries.end(), term_text,
                               [&](const TermEntry& entry, std::string_view wanted) { return term(entry) < wanted; });
    if (it == entries.end() || term(*it) != term_text)
        return nullptr;
    return &*it;
}

std::vector<BookPosting> term_postings(const BookTermIndex& index, const TermEntry& entry)
{
    BodyReader in{index.postings(entry)};
    std::vector<BookPosting> out;
    out.reserve(entry.posting_count);
    uint64_t chunk = 0;
    for (uint32_t i = 0; i < entry.posting_count; ++i) {
        // Chunk numbers are stored as differences from the previous posting, the first from 0:
        // stored 5, 2, 7 decode to chunks 5, 7, 14.
        chunk += in.varint();
        const uint64_t text_count = in.varint();
        // The heading count is present in the bytes only if the index says so; reading it
        // regardless would shift every later number.
        const uint64_t heading_count = index.heading ? in.varint() : 0;
        if (in.bad)
            break;
        out.push_back({uint32_t(chunk), uint32_t(text_count), uint32_t(heading_count)});
    }
    return out;
}

fs::path book_index_path(const fs::path& cache_dir, std::string_view name)
{
    std::string safe;
    size_t chars = 0;
    // Each decoded code point yields exactly one output character, so the limit holds for the
    // result as well. "Über C++" becomes "_ber_C__.v2.book", and a slash turns into '_', so the
    // name cannot add a directory.
    for (size_t pos = 0; pos < name.size() && chars < NAME_CHARS_MAX; ++chars) {
        const text::Utf8Step step = text::utf8_decode_at(name, pos);
        const char32_t c = step.code_point;
        const bool kept = step.valid && c < 0x80 &&
                          ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_');
        safe += kept ? char(c) : '_';
        pos += step.length;
    }
    return cache_dir / (safe + ".v" + std::to_string(BOOK_VERSION) + ".book");
}

std::optional<std::string> book_index_cache_header(const fs::path& path, const LibraryFingerprint& stamp)
{
    Result<platform::Fd> fd = platform::open_read_only(path);
    if (!fd)
        return std::nullopt;
    char header[HEADER_SIZE];
    if (!platform::read_exact_at(*fd, 0, header) || std::string_view(header, 8) != BOOK_MAGIC)
        return std::nullopt;
    uint32_t version;
    std::memcpy(&version, header + 8, 4);
    const LibraryFingerprint recorded{le64(header + 16), le64(header + 24), le64(header + 32), le64(header + 40),
                                      le64(header + 48)};
    if (version != BOOK_VERSION || recorded != stamp)
        return std::nullopt;
    // The body opens with the slug and the title; a bounded prefix holds them.
    const uint64_t room = platform::open_file_size(*fd).value_or(0);
    // The smallest of the recorded body length, the bytes really in the file, and 4096. A title
    // that does not end within this prefix gives none.
    const uint64_t prefix = std::min<uint64_t>({le64(header + 56), room > HEADER_SIZE ? room - HEADER_SIZE : 0, 4096});
    std::string body(size_t(prefix), '\0');
    if (!platform::read_exact_at(*fd, HEADER_SIZE, body))
        return std::nullopt;
    BodyReader in{body};
    (void)in.text();
    std::string title = in.text();
    if (in.bad)
        return std::nullopt;
    return title;
}

Result<std::shared_ptr<const OpenedLibrary>> book_index_load(const fs::path& path, const std::optional<LibraryFingerprint>& expected)
{
    const std::shared_ptr<const OpenedLibrary> absent;
    Result<platform::Fd> fd = platform::open_read_only(path);
    if (!fd)
        return absent;
    char header[HEADER_SIZE];
    if (!platform::read_exact_at(*fd, 0, header) || std::string_view(header, 8) != BOOK_MAGIC)
        return absent;
    uint32_t version, hash;
    std::memcpy(&version, header + 8, 4);
    std::memcpy(&hash, header + 12, 4);
    if (version != BOOK_VERSION)
        return absent;
    const LibraryFingerprint recorded{le64(header + 16), le64(header + 24), le64(header + 32), le64(header + 40),
                                      le64(header + 48)};
    // Without an expected fingerprint, any recorded library version is accepted.
    if (expected && *expected != recorded)
        return absent;
    const uint64_t body_length = le64(header + 56);
    const uint64_t file_size = platform::open_file_size(*fd).value_or(0);
    const uint64_t room = file_size < HEADER_SIZE ? 0 : file_size - HEADER_SIZE;
    if (body_length > room)
        return absent;
    std::string body(size_t(body_length), '\0');
    if (Result<void> read = platform::read_exact_at(*fd, HEADER_SIZE, body); !read)
        return std::unexpected(Error(ErrorKind::Io, text::utf8_lossy(path.native()) + ": " +
                                                        platform::error_system_text(read.error())));
    // The hash is checked before the book is given out; the reading below is bounds-checked, so
    // it may run on a body that turns out damaged.
    uint32_t body_hash = 0;
    HashJoin hashing;
    if (body.size() >= HASH_APART_MIN)
        if (Result<platform::JoinableThread> started = platform::thread_start_joinable(
                HASH_THREAD_STACK, [&body_hash, &body] { body_hash = fnv1a_32(body); }))
            hashing.thread = std::move(*started);
    // Covers both a body too short for a second thread and a thread that failed to start.
    // Otherwise the comparison waits until the parsing is done.
    if (!hashing.thread.joinable() && fnv1a_32(body) != hash)
        return absent;

    auto book = std::make_shared<OpenedLibrary>();
    BodyReader in{body};
    book->slug = in.text();
    book->name = in.text();
    book->description = in.text();
    book->generation = in.varint();
    const uint64_t documents = in.varint();
    book->documents.reserve(size_t(std::min<uint64_t>(documents, RESERVE_ROWS_MAX)));
    for (uint64_t d = 0; d < documents && !in.bad; ++d) {
        BookDocument document;
        document.document_id = in.text();
        document.title = in.text();
        document.source_url = in.text();
        book->documents.push_back(std::move(document));
    }
    const uint64_t chunks = in.varint();
    book->chunks.reserve(size_t(std::min<uint64_t>(chunks, RESERVE_ROWS_MAX)));
    // What remains of the file after the body, which is where chunk texts live; each chunk's
    // offset counts from there.
    const uint64_t text_room = room - body_length;
    for (uint64_t c = 0; c < chunks && !in.bad; ++c) {
        ChunkEntry chunk;
        chunk.source_id = in.text();
        chunk.build_id = in.text();
        chunk.section_id = in.text();
        chunk.kind = in.text();
        chunk.heading_path = in.text();
        chunk.document = uint32_t(in.varint());
        chunk.ordinal = in.zigzag();
        chunk.start = in.zigzag();
        chunk.end = in.zigzag();
        chunk.content_hash = in.varint();
        chunk.article = in.varint() != 0;
        chunk.text_offset = in.varint();
        const uint64_t length = in.varint();
        chunk.text_length = uint32_t(length);
        chunk.term_count = uint32_t(in.varint());
        chunk.ident_count = uint32_t(in.varint());
        // Subtracting avoids overflow in offset plus length. With 400 bytes of text, offset 390
        // and length 20 fail because only 10 bytes remain.
        if (chunk.text_offset > text_room || chunk.text_length > text_room - chunk.text_offset)
            return absent;
        book->chunks.push_back(std::move(chunk));
    }
    if (in.bad)
        return absent;
    // The sections lie in the file in this order, and each call moves in.pos on to the next one.
    // The chunks must be loaded already, as their counts give the average length.
    for (const TermIndexKind kind : {STEMS, WORDS, IDENTS}) {
        std::optional<BookTermIndex> index = term_index_read(in.body, in.pos, book->chunks, kind);
        if (!index)
            return absent;
        book->indexes[kind] = std::move(*index);
    }
    if (hashing.thread.joinable()) {
        // The join must come before body_hash is read, because the other thread writes it.
        hashing.thread.join();
        if (body_hash != hash)
            return absent;
    }
    book->file = std::move(*fd);
    // Turns the chunks' relative offsets into file positions: a 600-byte body puts the texts at
    // 664.
    book->text_area = HEADER_SIZE + body_length;
    book->fingerprint = recorded;
    return std::shared_ptr<const OpenedLibrary>(std::move(book));
}

// Reads from the descriptor kept since loading, at an explicit offset, using a range that was
// checked against the file's size at load. A chunk number past the end is reported as NotFound.
Result<std::string> book_chunk_text(const OpenedLibrary& book, size_t chunk)
{
    if (chunk >= book.chunks.size())
        return std::unexpected(Error(ErrorKind::NotFound, "no such chunk"));
    const ChunkEntry& c = book.chunks[chunk];
    std::string bytes(c.text_length, '\0');
    if (Result<void> read = platform::read_exact_at(book.file, book.text_area + c.text_offset, bytes); !read)
        return std::unexpected(Error(ErrorKind::Io, book.slug + ": " + platform::error_system_text(read.error())));
    return text::utf8_lossy(bytes);
}

} // namespace quarnel::tools::books
