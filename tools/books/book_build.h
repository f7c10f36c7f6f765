// tools/books/book_build.h: a book's index file built from its library.sqlite: meta, documents and
// chunks read with the library reader, the chunk texts analysed into the stems, words and
// identifiers indexes, and the file written whole and moved over the old one. Runs on the caller's
// thread; two processes may build the same book at once (the last complete file wins).
#pragma once

#include "tools/books/book_index.h"
#include "tools/books/library_file.h"
#include "tools/books/text_analysis.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarnel::tools::books {

// The fingerprint of the library the new index file describes, or the error text.
Result<LibraryFingerprint> book_index_build(const std::filesystem::path& book_dir, const std::filesystem::path& index_path);

// The hash of a table's key, eight bytes at a time (most words are shorter).
inline uint64_t text_table_hash(std::string_view key)
{
    uint64_t hash = 0x9e3779b97f4a7c15ull ^ key.size();
    size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, key.data() + at, 8);
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
    }
    if (at < key.size()) {
        uint64_t word = 0;
        for (size_t i = 0; at + i < key.size(); ++i)
            word |= uint64_t(static_cast<unsigned char>(key[at + i])) << (8 * i);
        hash = (hash ^ word) * 0xc4ceb9fe1a85ec53ull;
    }
    // Every byte reaches the low bits the table's mask keeps.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    return hash ^ (hash >> 33);
}

// text -> value: an open table probed by a hash of the bytes, the keys one after another in one
// text and the values in a deque, so a value never moves. A book repeats its words and every word
// of every chunk is looked up, so this is the build's inner loop (a node map's look-ups, with their
// divisions and scattered nodes, were its largest cost).
template <class Value>
class TextTable {
public:
    // The value of `key` (a new entry holds a default one).
    Value& find_or_add(std::string_view key)
    {
        if ((m_values.size() + 1) * 2 > m_slots.size())
            grow();
        const uint64_t hash = text_table_hash(key);
        const size_t mask = m_slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = m_slots[at];
            if (slot.entry == EMPTY) {
                slot = Slot{hash, uint32_t(m_values.size())};
                m_spans.emplace_back(m_keys.size(), uint32_t(key.size()));
                m_keys += key;
                return m_values.emplace_back();
            }
            if (slot.hash == hash && this->key(slot.entry) == key)
                return m_values[slot.entry];
        }
    }
    size_t size() const { return m_values.size(); }
    // Entry i, in the order of their first use.
    std::string_view key(size_t i) const { return std::string_view(m_keys).substr(m_spans[i].first, m_spans[i].second); }
    const Value& value(size_t i) const { return m_values[i]; }

private:
    static constexpr uint32_t EMPTY = UINT32_MAX;
    struct Slot {
        uint64_t hash = 0;
        uint32_t entry = EMPTY;
    };
    void grow()
    {
        std::vector<Slot> slots(m_slots.empty() ? 1024 : m_slots.size() * 2);
        const size_t mask = slots.size() - 1;
        for (const Slot& slot : m_slots) {
            if (slot.entry == EMPTY)
                continue;
            size_t at = slot.hash & mask;
            while (slots[at].entry != EMPTY)
                at = (at + 1) & mask;
            slots[at] = slot;
        }
        m_slots = std::move(slots);
    }
    std::vector<Slot> m_slots; // a power of two long, at most half full
    std::string m_keys;
    std::vector<std::pair<uint64_t, uint32_t>> m_spans; // per entry: offset in m_keys, length
    std::deque<Value> m_values;
};

// What the row readers gather while the tables are walked: term -> postings.
using TermPostings = TextTable<std::vector<BookPosting>>;

// A word's posting lists in the stems and words indexes.
struct WordLists {
    std::vector<BookPosting>* stem = nullptr;
    std::vector<BookPosting>* word = nullptr;
};
using WordTable = TextTable<WordLists>;

struct BookImage {
    std::vector<BookDocument> documents;
    std::map<int64_t, uint32_t> document_of_rowid;
    std::vector<ChunkEntry> chunks;
    std::string text_area;
    // term -> postings (chunk, text count, heading count), per index; hashed while the rows are
    // read, put in order when written.
    std::array<TermPostings, 3> terms;
    // word -> its posting lists in the stems and words indexes, filled as words come.
    WordTable word_lists;
    // Scratch of the row reader, kept for its capacity.
    TokenList heading_words, words;
    std::string lossy;
};

// The strings of a JSON array text, read leniently: no separators needed, other values passed
// over, a malformed value ending the list with what was read; anything but an array gives none.
std::vector<std::string> json_string_list_read(std::string_view text);

// The row readers of `documents` and `chunks` (their columns in the order the build resolves).
Result<WalkStep> documents_row_read(BookImage& image, std::span<const SqlValue> values);
Result<WalkStep> chunks_row_read(BookImage& image, std::span<const SqlValue> values);
// Appends one term index as the file lays it out.
void term_index_write(std::string& body, const TermPostings& index, bool heading);

} // namespace quarnel::tools::books
