// tools/books/book_build.h: a book's index file built from its library.sqlite: meta, documents and
// chunks read with the library reader, the chunk texts analysed into the stems, words and
// identifiers indexes, and the file written whole and moved over the old one. Runs on the caller's
// thread; two processes may build the same book at once (the last complete file wins).
#pragma once

#include "tools/books/book_index.h"
#include "text/string_hash.h"
#include "tools/books/library_file.h"
#include "tools/books/text_analysis.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarnel::tools::books {

// The fingerprint of the library the new index file describes, or the error text.
Result<LibraryFingerprint> book_index_build(const std::filesystem::path& book_dir, const std::filesystem::path& index_path);

// What the row readers gather while the tables are walked.
using TermPostings = text::StringMap<std::vector<Posting>>;

// A word's posting lists in the stems and words indexes.
struct WordLists {
    std::vector<Posting>* stem = nullptr;
    std::vector<Posting>* word = nullptr;
};

// word -> its lists: an open table probed by a hash of the bytes, since a book repeats its words
// and this look-up is made once per word of every chunk (a node map's look-up was the build's
// largest cost).
class WordTable {
public:
    // The lists of `word` (a new entry holds none); valid until the next call.
    WordLists& find_or_add(std::string_view word);
    size_t size() const { return m_lists.size(); }

private:
    static constexpr uint32_t EMPTY = UINT32_MAX;
    struct Slot {
        uint64_t hash = 0;
        uint32_t entry = EMPTY;
    };
    void grow();
    std::vector<Slot> m_slots; // a power of two long, at most half full
    std::string m_keys;        // the words one after another
    std::vector<std::pair<uint64_t, uint32_t>> m_spans; // per entry: offset in m_keys, length
    std::vector<WordLists> m_lists;
};

struct BookImage {
    std::vector<BookDocument> documents;
    std::map<int64_t, uint32_t> document_of_rowid;
    std::vector<BookChunk> chunks;
    std::string text_area;
    // term -> postings (chunk, text count, heading count), per index; hashed while the rows are
    // read (a tree's byte comparisons were most of the build), put in order when written.
    std::array<TermPostings, 3> terms;
    // word -> its posting lists in the stems and words indexes, filled as words come.
    WordTable word_lists;
    // Scratch of the row reader, kept for its capacity.
    TokenList heading_words, words;
    std::string lossy;
};

// The row readers of `documents` and `chunks` (their columns in the order the build resolves).
Result<WalkStep> documents_row_read(BookImage& image, std::span<const SqlValue> values);
Result<WalkStep> chunks_row_read(BookImage& image, std::span<const SqlValue> values);
// Appends one term index as the file lays it out.
void term_index_write(std::string& body, const TermPostings& index, bool heading);

} // namespace quarnel::tools::books
