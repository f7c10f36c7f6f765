/*
 * Turns the text of source files into weighted postings per term. index_words_of_text cuts text
 * into word parts and adds their weights to a table for the current file, and may be called
 * several times per file with different weights. file_words_fold then moves that table into the
 * terms' postings and empties it for the next file. Files have to be folded in rising order, and
 * the last file of each term stays pending until term_postings_flush is called for it. Spellings
 * become terms through lower-casing, a stop word list, stemming and a 32-bit hash.
 */
#include "tools/index/words.h"

#include "text/unicode_lower.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarnel::tools {

namespace {

constexpr uint64_t WORDS_PROBE_MULTIPLIER = 0x9e3779b97f4a7c15ull;
// The slot and cache counts must be powers of two, since positions are found by masking with the
// count minus one.
constexpr size_t WORDS_FILE_SLOTS = 1024;
constexpr size_t WORDS_TERM_SLOTS = 4096;
constexpr size_t WORDS_CACHE_ENTRIES = 4096;
// Counted in bytes, not characters.
constexpr size_t WORDS_WIDE_MAX = 64;
constexpr size_t WORDS_PIECE_MIN = 2;
constexpr size_t WORDS_PIECE_MAX = 32;
constexpr size_t WORDS_COMMENT_SCAN = 1024;

enum WordsClass : uint8_t { WORDS_SEP = 0, WORDS_LOWER = 1, WORDS_UPPER = 2, WORDS_DIGIT = 3, WORDS_WIDE = 4 };

// Every byte from 0x80 up is wide, lead and continuation bytes alike, so a multi-byte character is
// never split between classes.
constexpr std::array<uint8_t, 256> WORDS_CLASSES = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = b >= 0x80 ? WORDS_WIDE
                   : b >= 'a' && b <= 'z' ? WORDS_LOWER
                   : b >= 'A' && b <= 'Z' ? WORDS_UPPER
                   : b >= '0' && b <= '9' ? WORDS_DIGIT
                                          : WORDS_SEP;
    return table;
}();

// Plain char may be signed, and a negative value would index in front of the table.
uint8_t words_class(char c) { return WORDS_CLASSES[static_cast<unsigned char>(c)]; }

size_t words_probe_start(uint64_t key, size_t slots)
{
    // Uses the product's upper half, where the low and high bits of the key have been mixed, then
    // masks it to the table size.
    return static_cast<size_t>((key * WORDS_PROBE_MULTIPLIER) >> 32) & (slots - 1);
}

bool words_ends_with(const std::string& w, std::string_view suffix)
{
    return w.size() >= suffix.size() && std::string_view(w).substr(w.size() - suffix.size()) == suffix;
}

// English suffix stripping of an ASCII word already lower-cased.
void words_stem(std::string& w)
{
    // The length tests below look at the word as the earlier steps left it, so the order of the
    // steps is part of the result. The plural goes first: parsers becomes parser and then pars.
    // The stem need not be a real word; it only has to agree between related forms.
    if (w.size() < 4)
        return;
    // queries becomes query and flies becomes fly. A four-letter word such as dies only loses its
    // s.
    if (w.size() >= 5 && words_ends_with(w, "ies")) {
        w.resize(w.size() - 3);
        w += 'y';
    } else if (words_ends_with(w, "s") && !words_ends_with(w, "ss") && !words_ends_with(w, "us") &&
               !words_ends_with(w, "is")) {
        w.pop_back();
    }
    bool restore = false;
    // The restore flag marks a cut verb ending, whose stem may need its e back or a doubled letter
    // removed. Words in eed, such as speed, are left whole.
    if (w.size() >= 6 && words_ends_with(w, "ing")) {
        w.resize(w.size() - 3);
        restore = true;
    } else if (w.size() >= 5 && words_ends_with(w, "ed") && !words_ends_with(w, "eed")) {
        w.resize(w.size() - 2);
        restore = true;
    }
    if (restore) {
        const size_t n = w.size();
        // creating is cut to creat and becomes create, the form the later steps see for the plain
        // verb as well.
        if (words_ends_with(w, "at") || words_ends_with(w, "bl") || words_ends_with(w, "iz")) {
            w += 'e';
        } else if (n >= 4 && w[n - 1] == w[n - 2] && std::string_view("aeilosuz").find(w[n - 1]) == std::string_view::npos) {
            w.pop_back();
        }
    }
    // Rewritten so that the next step treats it like the verb: generation becomes generate and
    // then gener, the same as generating. Nine letters leave at least seven, which is what that
    // step asks for.
    if (w.size() >= 9 && words_ends_with(w, "ation")) {
        w.resize(w.size() - 5);
        w += "ate";
    }
    if (w.size() >= 7) {
        if (words_ends_with(w, "ate") || words_ends_with(w, "ion"))
            w.resize(w.size() - 3);
        else if (words_ends_with(w, "er"))
            w.resize(w.size() - 2);
    } else if (w.size() == 6 && words_ends_with(w, "er")) {
        w.resize(w.size() - 2);
    }
    // Brings parse to pars, where parser, parsed and parsing already are.
    if (w.size() >= 4 && w.back() == 'e')
        w.pop_back();
}

} // namespace

// Passing an earlier result as hash continues it, as if both byte runs had been joined. The cast
// keeps bytes from 0x80 up from being sign-extended into the upper bits.
uint64_t fnv1a64(std::string_view bytes, uint64_t hash)
{
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= FNV64_PRIME;
    }
    return hash;
}

// Appends to out without clearing it, so a caller that reuses the string clears it first.
void word_lowercase_chars(std::string_view text, std::string& out)
{
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        pos += step.length;
        if (step.code_point == 0x130) { // the one character whose lower-case form is two
            out += 'i';
            text::utf8_push(out, 0x307);
        } else {
            text::utf8_push(out, text::unicode_lower_char(uint32_t(step.code_point)));
        }
    }
}

std::optional<uint32_t> word_term_key(std::string_view word, std::string& scratch)
{
    scratch.assign(word);
    bool wide = false;
    for (char& c : scratch) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        wide = wide || static_cast<unsigned char>(c) >= 0x80;
    }
    // Looked up before stemming, so the list holds full lower-case words, and it has to stay
    // sorted for the binary search.
    if (std::binary_search(STOP_WORDS.begin(), STOP_WORDS.end(), std::string_view(scratch)))
        return std::nullopt;
    // The suffix rules are for ASCII English only. Here bytes from 0x80 up are also left in the
    // case they came in, so callers lower-case such words beforehand.
    if (!wide)
        words_stem(scratch);
    return fold64to32(fnv1a64(scratch));
}

// Returns a view into text, at most WORDS_COMMENT_SCAN bytes long, that ends before the first line
// which is neither blank nor opened by a comment mark. No state is carried between lines: each is
// judged by its own first characters after trimming.
std::string_view leading_comment_block(std::string_view text)
{
    const std::string_view examined = text.substr(0, std::min(text.size(), WORDS_COMMENT_SCAN));
    size_t pos = 0;
    while (pos < examined.size()) {
        const size_t newline = examined.find('\n', pos);
        const size_t end = newline == std::string_view::npos ? examined.size() : newline + 1;
        std::string_view line = examined.substr(pos, end - pos);
        const auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        const bool belongs = line.empty() || line.starts_with("//") || line.starts_with("/*") ||
                             line.starts_with("--") || line.starts_with("#") || line.starts_with("*") ||
                             line.starts_with(";") || line.starts_with("\"\"\"");
        if (!belongs)
            return examined.substr(0, pos);
        pos = end;
    }
    return examined;
}

uint64_t ascii_word_key(std::string_view piece)
{
    // The length seeds the hash, so pieces of different length start from different values even
    // where their padded groups agree.
    uint64_t h = uint64_t(piece.size()) ^ 0x9e3779b97f4a7c15ull;
    for (size_t at = 0; at < piece.size(); at += 8) {
        uint64_t group = 0;
        const size_t take = std::min<size_t>(8, piece.size() - at);
        for (size_t k = 0; k < take; ++k)
            group |= uint64_t(static_cast<unsigned char>(piece[at + k]) | 0x20u) << (8 * k);
        h ^= group;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    return h;
}

void leb128_append(std::string& out, uint64_t value)
{
    // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300
    // becomes 0xAC 0x02, and 0 is a single zero byte.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void term_postings_flush(TermPostings& postings)
{
    // Covers a term with nothing pending as well as one already flushed, so a second call adds
    // nothing. It also drops a file that does not rise above the last one.
    if (postings.pending_file <= postings.last_file)
        return;
    // The distance to the previous file sits above three bits of weight class. From file 3 to file
    // 10 with class 2 this is 7 * 8 + 2 = 58, one byte. The distance is widened first because the
    // shift could overflow 32 bits.
    leb128_append(postings.bytes, (uint64_t(postings.pending_file - postings.last_file) << 3) |
                                      term_weight_class(postings.pending_weight));
    postings.last_file = postings.pending_file;
    if (postings.written != std::numeric_limits<uint32_t>::max())
        ++postings.written;
}

WordTables::WordTables()
    : m_file_slots(WORDS_FILE_SLOTS), m_term_slots(WORDS_TERM_SLOTS * 2), m_cache(WORDS_CACHE_ENTRIES)
{
    m_term_slots.assign(WORDS_TERM_SLOTS * 2, 0); // pairs: normalised key, term number + 1
}

void WordTables::file_table_grow()
{
    std::vector<FileSlot> grown(m_file_slots.size() * 2);
    std::vector<uint32_t> order;
    order.reserve(m_file_order.size());
    // Walks the used slots in first-seen order rather than the whole table. The positions change,
    // so the order list is rebuilt with them. Keys are already distinct, so a free slot is all the
    // probe looks for.
    for (uint32_t index : m_file_order) {
        const FileSlot& slot = m_file_slots[index];
        size_t at = words_probe_start(slot.key, grown.size());
        while (grown[at].key != 0)
            at = (at + 1) & (grown.size() - 1);
        grown[at] = slot;
        order.push_back(static_cast<uint32_t>(at));
    }
    m_file_slots = std::move(grown);
    m_file_order = std::move(order);
}

void WordTables::term_table_grow()
{
    const size_t slots = m_term_slots.size(); // twice the slot count: two words per slot
    std::vector<uint32_t> grown(slots * 2, 0);
    const size_t count = slots;               // the new slot count
    for (size_t i = 0; i < slots; i += 2) {
        // The stored number is one too high so that 0 can mark a free slot. Terms keep their
        // numbers when the table grows, so m_terms and m_postings need no change.
        if (m_term_slots[i + 1] == 0)
            continue;
        size_t at = words_probe_start(m_term_slots[i], count);
        while (grown[2 * at + 1] != 0)
            at = (at + 1) & (count - 1);
        grown[2 * at] = m_term_slots[i];
        grown[2 * at + 1] = m_term_slots[i + 1];
    }
    m_term_slots = std::move(grown);
}

// Gives the term's index into m_terms and m_postings, adding it when new, or -1 for a stop word.
// Spellings with the same stem get the same number.
int64_t WordTables::term_number_of(std::string_view lowered)
{
    const std::optional<uint32_t> hash = word_term_key(lowered, m_scratch);
    if (!hash)
        return -1;
    const uint32_t key = *hash == 0 ? 1 : *hash;
    size_t slots = m_term_slots.size() / 2;
    size_t at = words_probe_start(key, slots);
    while (m_term_slots[2 * at + 1] != 0) {
        if (m_term_slots[2 * at] == key)
            return int64_t(m_term_slots[2 * at + 1]) - 1;
        at = (at + 1) & (slots - 1);
    }
    const uint32_t number = static_cast<uint32_t>(m_terms.size());
    // Both vectors grow together, since one number indexes both.
    m_terms.push_back(*hash);
    m_postings.emplace_back();
    m_term_slots[2 * at] = key;
    m_term_slots[2 * at + 1] = number + 1;
    // Keeps at least half of the slots free, so probing always meets an empty one. With 4096 slots
    // the table doubles at the 2049th term.
    if (slots < 2 * m_terms.size())
        term_table_grow();
    return number;
}

void WordTables::word_add(uint64_t key, std::string_view lowered, uint32_t weight)
{
    // Key 0 marks a free slot in the file table.
    if (key == 0)
        key = 1;
    // Grows before probing, because growth moves the slots and would make a position found earlier
    // wrong.
    if (m_file_order.size() * 2 >= m_file_slots.size())
        file_table_grow();
    size_t at = words_probe_start(key, m_file_slots.size());
    while (m_file_slots[at].key != 0) {
        if (m_file_slots[at].key == key) {
            // A repeat within the file ends here, with no term lookup.
            m_file_slots[at].weight += weight;
            return;
        }
        at = (at + 1) & (m_file_slots.size() - 1);
    }
    FileSlot& slot = m_file_slots[at];
    slot.key = key;
    slot.weight = 0;
    m_file_order.push_back(static_cast<uint32_t>(at));

    // The cache holds one entry per position, chosen by the key's low bits, and outlives the file.
    // The word's bytes are compared too, since different words may share a key. A hit saves the
    // stop word search, stemming and hashing; stop words are remembered as well, as -1.
    CacheEntry& cached = m_cache[key & (WORDS_CACHE_ENTRIES - 1)];
    int64_t term = -1;
    if (cached.key == key && cached.length == lowered.size() &&
        std::memcmp(cached.word.data(), lowered.data(), lowered.size()) == 0) {
        term = cached.term;
    } else {
        term = term_number_of(lowered);
        // A longer word leaves the entry alone and is looked up again in the next file.
        if (lowered.size() <= cached.word.size()) {
            std::memcpy(cached.word.data(), lowered.data(), lowered.size());
            cached.length = static_cast<uint8_t>(lowered.size());
            cached.key = key;
            cached.term = term;
        }
    }
    // A stop word keeps its slot with -1, so its repeats stay cheap; file_words_fold leaves it
    // out.
    slot.term = term;
    slot.weight += weight;
}

// Reports parts in text order. Wide parts arrive lower-cased in the caller's buffer, which the
// next one overwrites; ASCII pieces arrive as views of the text in their original case.
void word_parts_scan(std::string_view text, std::string& lowered, WordPartFn on_part, void* context)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const uint8_t cls = words_class(text[pos]);
        if (cls == WORDS_SEP) {
            ++pos;
            continue;
        }
        if (cls == WORDS_WIDE) {
            size_t end = pos;
            while (end < text.size() && words_class(text[end]) == WORDS_WIDE)
                ++end;
            const std::string_view run = text.substr(pos, end - pos);
            pos = end;
            if (run.size() > WORDS_WIDE_MAX || !text::utf8_is_valid(run))
                continue;
            // A run that is one single character gives no part, just as single ASCII letters give
            // none.
            if (text::utf8_decode_at(run, 0).length == run.size())
                continue;
            lowered.clear();
            word_lowercase_chars(run, lowered);
            on_part(context, lowered, true);
            continue;
        }
        size_t end = pos;
        while (end < text.size() && words_class(text[end]) != WORDS_SEP && words_class(text[end]) != WORDS_WIDE)
            ++end;
        // Cut the run into pieces at case and digit changes.
        size_t start = pos;
        for (size_t i = pos; i < end; ++i) {
            // The end of the run always cuts, which emits the last piece and keeps the look at the
            // next byte inside the run.
            bool cut = i + 1 == end;
            if (!cut) {
                const uint8_t a = words_class(text[i]);
                const uint8_t b = words_class(text[i + 1]);
                // parseHTTPHeader2 gives parse, HTTP, Header and 2. The third rule looks two bytes
                // ahead so that the last capital of HTTPH goes to the word it begins.
                cut = (a == WORDS_LOWER && (b == WORDS_UPPER || b == WORDS_DIGIT)) ||
                      (a == WORDS_UPPER && b == WORDS_DIGIT) ||
                      (a == WORDS_UPPER && b == WORDS_UPPER && i + 2 < end && words_class(text[i + 2]) == WORDS_LOWER) ||
                      (a == WORDS_DIGIT && (b == WORDS_LOWER || b == WORDS_UPPER));
            }
            if (!cut)
                continue;
            const std::string_view piece = text.substr(start, i + 1 - start);
            start = i + 1;
            // Digits are always cut from letters, so a piece that starts with a digit is a plain
            // number and is dropped.
            if (piece.size() < WORDS_PIECE_MIN || piece.size() > WORDS_PIECE_MAX || words_class(piece[0]) == WORDS_DIGIT)
                continue;
            on_part(context, piece, false);
        }
        pos = end;
    }
}

void WordTables::index_words_of_text(std::string_view text, uint32_t weight)
{
    // The callback captures nothing, so its state travels through the context pointer. The buffer
    // is large enough because the scan drops pieces over WORDS_PIECE_MAX.
    struct Pass {
        WordTables& tables;
        uint32_t weight;
        char lowered[WORDS_PIECE_MAX];
    } pass{*this, weight, {}};
    // Wide parts live in m_lower while word_add works in m_scratch; the two must stay separate
    // strings, or the lookup would overwrite the word it reads.
    word_parts_scan(text, m_lower, [](void* context, std::string_view part, bool wide) {
        Pass& p = *static_cast<Pass*>(context);
        if (wide) {
            p.tables.word_add(fnv1a64(part), part, p.weight);
            return;
        }
        for (size_t k = 0; k < part.size(); ++k)
            p.lowered[k] = static_cast<char>(part[k] | 0x20);
        p.tables.word_add(ascii_word_key(part), std::string_view(p.lowered, part.size()), p.weight);
    }, &pass);
}

void WordTables::file_words_fold(uint32_t file)
{
    // Counting files from 1 leaves 0 to mean that no file is pending or written yet.
    const uint32_t coded = file + 1;
    for (uint32_t index : m_file_order) {
        FileSlot& slot = m_file_slots[index];
        const int64_t term = slot.term;
        const uint32_t weight = slot.weight;
        // Reset through the order list and before any skip, so clearing costs only as much as the
        // file has distinct words and no slot leaks into the next file.
        slot = FileSlot{};
        if (term < 0 || size_t(term) >= m_postings.size())
            continue;
        TermPostings& postings = m_postings[size_t(term)];
        if (postings.pending_file != coded) {
            term_postings_flush(postings);
            postings.pending_file = coded;
            postings.pending_weight = 0;
        }
        // Several spellings may meet in one term: in one file, parser with weight 4 and parsing
        // with weight 1 both stem to pars and leave a pending weight of 5. The weight class is
        // taken at the flush, once the sum is complete.
        postings.pending_weight += weight;
    }
    m_file_order.clear();
}

} // namespace quarnel::tools
