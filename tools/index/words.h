// tools/index/words.h: how the code index cuts a text into words, turns a word into a term (case
// folding, stop words, English suffixes, a 32-bit term key), sums per-file word weights and folds
// them into the terms' posting lists. The build's shard readers and the query side share these
// rules bit for bit. A `WordTables` belongs to one thread; the free functions are pure.
#pragma once

#include "text/packed_texts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// Where a word stands adds this much to its weight in the file.
inline constexpr uint32_t WORD_WEIGHT_TEXT = 1;
inline constexpr uint32_t WORD_WEIGHT_LEADING_COMMENT = 2;
inline constexpr uint32_t WORD_WEIGHT_SYMBOL = 4;
inline constexpr uint32_t WORD_WEIGHT_PATH = 6;

// Words that never become terms, sorted bytewise for bisection.
inline constexpr auto STOP_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 86>{
        "about", "after", "all", "also", "an", "and", "any", "are", "as", "at", "be", "been", "but", "by", "can",
        "const", "could", "crate", "def", "did", "do", "does", "else", "false", "fn", "for", "from", "func",
        "function", "had", "has", "have", "how", "if", "impl", "import", "in", "into", "is", "it", "its", "let",
        "may", "mod", "must", "mut", "no", "not", "null", "of", "on", "or", "pub", "return", "self", "should", "so",
        "than", "that", "the", "their", "them", "then", "there", "these", "they", "this", "those", "to", "true",
        "use", "var", "was", "we", "were", "what", "when", "where", "which", "while", "who", "why", "will", "with",
        "would", "you",
    };
});

inline constexpr uint64_t FNV64_OFFSET = 0xcbf29ce484222325ull;
inline constexpr uint64_t FNV64_PRIME = 0x100000001b3ull;
uint64_t fnv1a64(std::string_view bytes, uint64_t hash = FNV64_OFFSET);
// The low 32 bits of h ^ (h >> 32).
constexpr uint32_t fold64to32(uint64_t h) { return static_cast<uint32_t>(h ^ (h >> 32)); }
// The term key of the empty word, derived from the algorithm.
inline constexpr uint32_t EMPTY_WORD_TERM_KEY = fold64to32(FNV64_OFFSET);

// Appends the Unicode lower-case mapping of every character of valid UTF-8 `text` (one character
// may map to several), character by character, without context.
void word_lowercase_chars(std::string_view text, std::string& out);

// The term key of a word: ASCII letters folded, stop words give none, ASCII words lose their
// English suffixes, then FNV-1a 64 folded to 32 bits. `scratch` is the caller's reusable buffer.
std::optional<uint32_t> word_term_key(std::string_view word, std::string& scratch);

// The weight class (0..7) of a summed weight.
constexpr uint8_t term_weight_class(uint32_t w)
{
    return w <= 1 ? 0 : w == 2 ? 1 : w == 3 ? 2 : w <= 5 ? 3 : w <= 8 ? 4 : w <= 12 ? 5 : w <= 20 ? 6 : 7;
}

// The file's leading comment block: of its first 1024 bytes, the lines before the first one that
// is neither blank nor a comment-looking line.
std::string_view leading_comment_block(std::string_view text);

// The one word rule of the index and its queries: cuts `text` into word parts and calls
// `on_part` for each kept one, in order: an ASCII part of 2-32 bytes not led by a digit (its
// bytes in `text`, `wide` false), or a valid run of 2 or more non-ASCII characters of at most 64
// bytes, lower-cased into `lowered` (`wide` true; the view lives until the next part).
using WordPartFn = void (*)(void* context, std::string_view part, bool wide);
void word_parts_scan(std::string_view text, std::string& lowered, WordPartFn on_part, void* context);

// The 64-bit key of an ASCII word piece (letters lower-cased by OR 0x20), eight bytes at a time.
uint64_t ascii_word_key(std::string_view piece);

// Appends `value` as an unsigned LEB128 number.
void leb128_append(std::string& out, uint64_t value);

// The posting list of one term as the build grows it; the last file's entry waits in `pending`.
struct TermPostings {
    std::string bytes;
    uint32_t pending_file = 0; // file number + 1, 0 for none
    uint32_t pending_weight = 0;
    uint32_t last_file = 0;    // file number + 1 of the last written entry
    uint32_t written = 0;      // entries written, held at its maximum
};
// Writes the pending entry when it is newer than the last written one.
void term_postings_flush(TermPostings& postings);

// Every table a words pass needs: the build's term dictionary, the file's word table, the word
// cache and the scratch buffers.
class WordTables {
public:
    WordTables();

    // Cuts `text` into words and adds each to the current file with `weight`.
    void index_words_of_text(std::string_view text, uint32_t weight);
    // Folds the current file's words into the term postings for file `file` and empties the
    // file's table (keeping its size).
    void file_words_fold(uint32_t file);

    // The term keys in first-seen order; a term's number is its position.
    const std::vector<uint32_t>& terms() const { return m_terms; }
    std::vector<uint32_t> take_terms() { return std::move(m_terms); }
    std::vector<TermPostings>& postings() { return m_postings; }
    std::vector<TermPostings> take_postings() { return std::move(m_postings); }

private:
    struct FileSlot {
        uint64_t key = 0; // 0 for an empty slot
        int64_t term = -1;
        uint32_t weight = 0;
    };
    struct CacheEntry {
        std::array<char, 32> word{};
        uint8_t length = 0;
        uint64_t key = 0;
        int64_t term = -1;
    };

    void word_add(uint64_t key, std::string_view lowered, uint32_t weight);
    int64_t term_number_of(std::string_view lowered);
    void file_table_grow();
    void term_table_grow();

    std::vector<FileSlot> m_file_slots;
    std::vector<uint32_t> m_file_order; // occupied slots in first-seen order
    std::vector<uint32_t> m_terms;
    std::vector<TermPostings> m_postings;
    std::vector<uint32_t> m_term_slots; // term number + 1, 0 for empty
    std::vector<CacheEntry> m_cache;
    std::string m_lower;
    std::string m_scratch;
};

} // namespace quarnel::tools
