// tools/books/book_index.h: the book index file ("qnlbook1", version 2) built once per version of
// a book's library.sqlite: its identity, documents, chunks, three term indexes and the chunk
// texts; the library's fingerprint that says when it is stale; the loaded, shared, read-only OpenedLibrary;
// and the short stamp of a library version. A loaded OpenedLibrary may be read by several threads at once.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::books {

// Sizes and times (ns) of library.sqlite and its log, and the log's salt.
struct LibraryFingerprint {
    uint64_t size = 0;
    uint64_t modified_ns = 0;
    uint64_t log_size = 0;
    uint64_t log_modified_ns = 0;
    uint64_t log_salt = 0;
    bool operator==(const LibraryFingerprint&) const = default;
};

// None when the library file's metadata cannot be read.
std::optional<LibraryFingerprint> library_stamp(const std::filesystem::path& library);
// Eight lower-case hex digits naming a library version; is_book_stamp checks the form.
std::string book_stamp(const LibraryFingerprint& fingerprint);
bool is_book_stamp(std::string_view text);

struct BookDocument {
    std::string document_id, title, source_url;
};

struct ChunkEntry {
    std::string source_id, build_id, section_id, kind, heading_path;
    uint32_t document = 0;
    int64_t ordinal = 0, start = -1, end = -1;
    uint64_t content_hash = 0;
    uint64_t text_offset = 0;
    uint32_t text_length = 0;
    uint32_t term_count = 0;
    uint32_t ident_count = 0;
    bool article = false;
};

struct TermEntry {
    uint32_t term_offset, term_length, posting_count, postings_offset, postings_length;
};

struct BookTermIndex {
    bool heading = false; // postings carry a heading count (stems only)
    std::string arena;
    std::vector<TermEntry> entries; // ascending by term bytes
    double average_length = 1.0;
    std::string_view term(const TermEntry& entry) const { return std::string_view(arena).substr(entry.term_offset, entry.term_length); }
    std::string_view postings(const TermEntry& entry) const
    {
        return std::string_view(arena).substr(entry.postings_offset, entry.postings_length);
    }
    const TermEntry* find(std::string_view term) const;
};

struct OpenedLibrary {
    std::string slug, name, description;
    uint64_t generation = 0;
    std::vector<BookDocument> documents;
    std::vector<ChunkEntry> chunks;
    std::array<BookTermIndex, 3> indexes; // stems, words, identifiers
    platform::Fd file;
    uint64_t text_area = 0;
    LibraryFingerprint fingerprint;
};
enum TermIndexKind { STEMS = 0, WORDS = 1, IDENTS = 2 };

// "{name made safe, 120 characters at most}.v2.book" in the cache directory.
std::filesystem::path book_index_path(const std::filesystem::path& cache_dir, std::string_view name);

// A loaded OpenedLibrary; null ("absent") when the file is missing, stale or damaged, so that the caller
// rebuilds it; an error only when the body cannot be read.
Result<std::shared_ptr<const OpenedLibrary>> book_index_load(const std::filesystem::path& path,
                                                    const std::optional<LibraryFingerprint>& expected);

// The title kept in a cached index file whose stamp is `stamp`; none when the file is missing,
// unreadable, of another version or stale.
std::optional<std::string> book_index_cache_header(const std::filesystem::path& path, const LibraryFingerprint& stamp);

Result<std::string> book_chunk_text(const OpenedLibrary& book, size_t chunk);

// One posting as the searches read it.
struct BookPosting {
    uint32_t chunk;
    uint32_t text_count;
    uint32_t heading_count;
};
// The decoded postings of an entry (a damaged list ends early).
std::vector<BookPosting> term_postings(const BookTermIndex& index, const TermEntry& entry);

// The term index section of kind `kind` at `position` in `bytes`, as the build writes it; the
// position moves past it. Its average chunk length is the mean term count (stems) or identifier
// count (words, identifiers) of `chunks`, at least 1. None when a posting count passes 32 bits or a
// length runs past the end.
std::optional<BookTermIndex> term_index_read(std::string_view bytes, size_t& position, std::span<const ChunkEntry> chunks,
                                             TermIndexKind kind);

// ---- writing (the build) -------------------------------------------------------------------

inline constexpr std::string_view BOOK_MAGIC = "qnlbook1";
inline constexpr uint32_t BOOK_VERSION = 2;

void varint_write(std::string& out, uint64_t value);
void zigzag_write(std::string& out, int64_t value);
void string_write(std::string& out, std::string_view text);
uint32_t fnv1a_32(std::string_view bytes);

} // namespace quarnel::tools::books
