/*
 * Ranks episodes against a query with a BM25 score and returns the best ones with snippets. Query
 * and episodes are split into tokens and terms by the same functions, and a query term also
 * matches near terms at a lower weight. Counting comes first, in one or more runs of episodes that
 * each keep their own memo; document counts and the average length are summed once the runs are
 * joined, because each score needs both. The scored episodes are then sorted, and repeated keys
 * and openings are dropped until enough hits are kept.
 */
#include "agent/sessions/search/rank.h"

#include "platform/thread_start.h"
#include "state/sort.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/string_hash.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/unicode_upper.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <compare>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace quarnel::agent {

namespace {

// BM25 parameters: the first sets how soon further occurrences stop adding to the score, the
// second how strongly an episode longer than the average is marked down.
constexpr double RK_K1 = 1.2;
constexpr double RK_B = 0.75;
constexpr double RK_NEAR_WEIGHT = 0.65;
// In bytes, not characters.
constexpr size_t RK_SNIPPET_MOST = 2048;

// The order matters, since the first ending that fits is taken: "ием" stands before "ем" and "иях"
// before "ях", or the shorter ending would win.
constexpr auto RK_RU_SUFFIXES_1 = text::pack_texts([] {
    return std::array<std::string_view, 32>{
        "ями", "ами", "ого",  "его",  "ому",  "ему", "ыми", "ими", "иях", "иям", "ием",
        "ать", "ять", "ться", "ость", "ости", "ов",  "ев",  "ей",  "ам",  "ям",  "ах",
        "ях",  "ом",  "ем",   "ой",   "ою",   "ую",  "юю",  "ый",  "ий",  "ая",
    };
});
constexpr auto RK_RU_SUFFIXES_2 = text::pack_texts(
    [] { return std::array<std::string_view, 12>{"яя", "ое", "ее", "ые", "ие", "а", "я", "ы", "и", "е", "о", "у"}; });
// Compared with terms that are already lowercased, and dropped from the query alone. In an episode
// a word such as "the" still counts toward the length.
constexpr auto RK_STOP_WORDS = text::pack_texts([] {
    return std::array<std::string_view, 29>{
        "и",    "в",    "а",    "the",  "and",  "for",  "во",   "на",  "по",  "из",  "за",  "от",  "до",  "не", "ни",
        "но",   "with", "from", "that", "this", "into", "или",  "что", "как", "для", "при", "без", "над", "под",
    };
});

// A decoding step of length 0 still moves on by one byte, so malformed input cannot stall the
// loop.
std::vector<char32_t> rk_chars_of(std::string_view text)
{
    std::vector<char32_t> out;
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        out.push_back(step.code_point);
        at += step.length ? step.length : 1;
    }
    return out;
}

size_t rk_char_count(std::string_view text) { return rk_chars_of(text).size(); }

bool rk_is_digit_like(char32_t c)
{
    // The numeric categories: ASCII digits and the common decimal digit blocks.
    return (c >= '0' && c <= '9') || (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9) ||
           (c >= 0x966 && c <= 0x96F) || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0x2150 && c <= 0x218F) ||
           (c >= 0x2460 && c <= 0x249B) || c == 0xB2 || c == 0xB3 || c == 0xB9 || (c >= 0xBC && c <= 0xBE);
}
bool rk_is_alnum(char32_t c) { return text::unicode_is_alphanumeric(c); }
bool rk_is_alpha(char32_t c) { return rk_is_alnum(c) && !rk_is_digit_like(c); }
// Upper case means that lowercasing changes the character, so digits and letters without case are
// neither upper nor lower.
bool rk_is_upper(char32_t c) { return text::unicode_lower_char(c) != c; }
// Uppercasing can give more than one character ("ß" becomes "SS" in Unicode), so encoded texts are
// compared and not single code points.
bool rk_is_lower(char32_t c)
{
    std::string up;
    text::unicode_upper_append(up, c);
    std::string self;
    text::utf8_push(self, c);
    return up != self;
}

std::string rk_encode(const std::vector<char32_t>& chars, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i)
        text::utf8_push(out, chars[i]);
    return out;
}

bool rk_all_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An empty text gives true, so session_search_rank rules it out before asking.
bool rk_all_alpha(std::string_view text)
{
    const std::vector<char32_t> chars = rk_chars_of(text);
    return std::all_of(chars.begin(), chars.end(), rk_is_alpha);
}

// What one ranking has worked out already. Episodes repeat their words, and a word's terms and
// a term's bearing on the query depend on the word alone, so each is worked out once per
// ranking: a term's exact and near matches to the query terms when the term is first seen, and
// each episode then counts only the terms that bear on the query.
struct RkShape {
    bool ascii = false;
    bool alpha = false;
    std::vector<char32_t> chars;
};

// A term's bearing on the query: the query term it equals, and the query terms it is near to
// (with the length of the start they share).
struct RkBearing {
    // UINT32_MAX means that no query term is equal.
    uint32_t exact = UINT32_MAX;
    uint32_t near_from = 0, near_count = 0; // into RkMemo::near
};
struct RkNear {
    uint32_t query_term;
    uint32_t shared;
};

// Is the document term near the query term (a shared start, at most three characters apart at
// the ends)? The length of the shared start when it is.
std::optional<uint32_t> rk_near_shared(const RkShape& query, const RkShape& term)
{
    if (!query.alpha || query.chars.size() < 4 || term.ascii != query.ascii || !term.alpha)
        return std::nullopt;
    const std::vector<char32_t>& q = query.chars;
    const std::vector<char32_t>& t = term.chars;
    if (t.size() < 4 || (t.size() > q.size() ? t.size() - q.size() : q.size() - t.size()) > 3)
        return std::nullopt;
    size_t p = 0;
    while (p < t.size() && p < q.size() && t[p] == q[p])
        ++p;
    const size_t shorter = std::min(t.size(), q.size());
    const size_t minimum = query.ascii ? 5 : 4;
    // The shared start must be the whole of the shorter term or reach the minimum. "search" and
    // "searcher" share 6, all of the shorter one, and are near. "table" and "tabla" share 4 where
    // ASCII needs 5 and are not, while "книга" and "книгу" share the 4 that are enough outside
    // ASCII.
    if (!(p == shorter || p >= minimum) || q.size() - p > 3 || t.size() - p > 3)
        return std::nullopt;
    return uint32_t(p);
}

// Loads of up to eight bytes of a token without reading past it: short tokens are read as
// overlapping pieces (a byte-wise copy into a word stalls the load that follows it).
uint64_t rk_load8(const char* at)
{
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}
uint64_t rk_load_tail(const char* at, size_t n) // 1 <= n <= 8
{
    // For 5 bytes the pieces are bytes 0 to 3 and 1 to 4, so each byte is covered and none past
    // the token is touched.
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, at, 4);
        std::memcpy(&tail, at + n - 4, 4);
        return (uint64_t(head) << 32) | tail;
    }
    // A single byte fills all three places and two bytes give the last one twice, so "a" and "aa"
    // load as the same word. The callers make up for this: the hash starts from the length, and
    // the comparison uses one length for both sides.
    return (uint64_t(uint8_t(at[0])) << 16) | (uint64_t(uint8_t(at[n / 2])) << 8) | uint8_t(at[n - 1]);
}

// 64-bit hash of a token, eight bytes at a time (tokens are mostly short words).
uint64_t rk_token_hash(std::string_view token)
{
    constexpr uint64_t M = 0x9e3779b97f4a7c15ULL;
    const char* data = token.data();
    const size_t n = token.size();
    uint64_t h = (n + 1) * M;
    size_t at = 0;
    // The strict bound leaves 1 to 8 bytes for the tail load, as it requires. A token of 16 bytes
    // takes one step here and eight bytes there; one of 17 takes two steps and one byte.
    for (; at + 8 < n; at += 8) {
        h = (h ^ rk_load8(data + at)) * M;
        h ^= h >> 29;
    }
    if (n > 0)
        h = (h ^ rk_load_tail(data + at, n - at)) * M;
    return h ^ (h >> 32);
}

// Both sides are loaded with the same length, so equal words mean equal bytes. The caller has to
// compare the lengths first.
bool rk_same_bytes(const char* a, const char* b, size_t n)
{
    size_t at = 0;
    for (; at + 8 < n; at += 8)
        if (rk_load8(a + at) != rk_load8(b + at))
            return false;
    return n == 0 || rk_load_tail(a + at, n - at) == rk_load_tail(b + at, n - at);
}

// Document tokens -> how many terms each gives and the numbers of those that bear on the
// query, in an open-addressed table whose slots hold part of the hash: the look-up of each
// token of every episode is most of a ranking's time.
class RkTokenTable {
public:
    // Offsets are kept and not pointers, because the text and the numbers can move when their
    // containers grow.
    struct Entry {
        uint32_t token_from, token_length;
        uint32_t ids_from, ids_count; // into ids()
        uint32_t terms;               // all terms of the token, for the episode's length
    };
    // The hash must be rk_token_hash of the same token, or an existing entry is missed. The
    // returned pointer holds until the next add, which can move the entries.
    const Entry* find(std::string_view token, uint64_t hash) const
    {
        if (m_slots.empty())
            return nullptr;
        const uint64_t tag = hash & ~uint64_t(0xffffffff);
        // The low bits of the hash choose the first slot, and the high half is compared before any
        // text, so a token with another tag is passed over cheaply. The walk ends because at least
        // half of the slots stay free.
        for (size_t at = hash & (m_slots.size() - 1);; at = (at + 1) & (m_slots.size() - 1)) {
            const uint64_t slot = m_slots[at];
            if (slot == 0)
                return nullptr;
            if ((slot & ~uint64_t(0xffffffff)) != tag)
                continue;
            const Entry& entry = m_entries[(slot & 0xffffffff) - 1];
            if (entry.token_length == token.size() &&
                rk_same_bytes(m_text.data() + entry.token_from, token.data(), token.size()))
                return &entry;
        }
    }
    // Does not check whether the token is already there, so it is called after find has missed it.
    const Entry& add(std::string_view token, uint64_t hash, const std::vector<uint32_t>& ids, uint32_t terms)
    {
        // Keeps at most half of the slots taken: entry 32 still fits in 64 slots, and entry 33
        // doubles them to 128. On the first add it also makes the slots that place needs.
        if ((m_entries.size() + 1) * 2 > m_slots.size())
            grow();
        m_entries.push_back({uint32_t(m_text.size()), uint32_t(token.size()), uint32_t(m_ids.size()),
                             uint32_t(ids.size()), terms});
        m_text.append(token);
        m_ids.insert(m_ids.end(), ids.begin(), ids.end());
        m_hashes.push_back(hash);
        // The size after the push is the index plus one, which keeps a used slot from being 0.
        place(uint32_t(m_entries.size()));
        return m_entries.back();
    }
    size_t size() const { return m_entries.size(); }
    const uint32_t* ids() const { return m_ids.data(); }

private:
    void place(uint32_t entry)
    {
        const uint64_t hash = m_hashes[entry - 1];
        size_t at = hash & (m_slots.size() - 1);
        while (m_slots[at] != 0)
            at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = (hash & ~uint64_t(0xffffffff)) | entry;
    }
    void grow()
    {
        // The size stays a power of two, which the masking in find and place relies on. An entry's
        // position depends on the size, so the slots are cleared and the entries placed again from
        // their stored hashes.
        m_slots.assign(std::max<size_t>(64, m_slots.size() * 2), 0);
        for (uint32_t entry = 1; entry <= m_entries.size(); ++entry)
            place(entry);
    }
    std::vector<uint64_t> m_slots; // high half of the hash, entry number + 1 below; 0 is free
    std::vector<Entry> m_entries;
    std::vector<uint64_t> m_hashes;
    std::string m_text;
    std::vector<uint32_t> m_ids;
};

struct RkMemo {
    // The most document tokens remembered: past it, tokens are expanded again each time.
    static constexpr size_t MOST = size_t(1) << 18;
    // Not owned: it must be set before the first rk_term_id call and outlive the use of the memo.
    const std::vector<RkShape>* query_shapes = nullptr;
    text::StringMap<uint32_t> query_index; // query term -> its number
    text::StringMap<uint32_t> term_ids;
    // Runs in step with counted_in and counted_at: a new term adds one element to each of them,
    // and its number is the index into all three.
    std::vector<RkBearing> bearings; // by term number
    std::vector<RkNear> near;
    RkTokenTable expanded;
    // Scratch of the counting: the episode that last counted a term, and where.
    std::vector<uint32_t> counted_in, counted_at;
    // Kept between tokens so that their room is reused.
    std::vector<std::string> scratch_terms;
    std::vector<uint32_t> scratch_ids;
};

// Gives a term its number and, the first time it is seen, works out its bearing. Terms that bear
// on nothing get a number too, so they are not compared with the query again.
uint32_t rk_term_id(std::string term, RkMemo& memo)
{
    if (auto at = memo.term_ids.find(term); at != memo.term_ids.end())
        return at->second;
    const uint32_t id = uint32_t(memo.bearings.size());
    RkBearing bearing;
    if (auto exact = memo.query_index.find(term); exact != memo.query_index.end())
        bearing.exact = exact->second;
    const RkShape shape{rk_all_ascii(term), rk_all_alpha(term), rk_chars_of(term)};
    bearing.near_from = uint32_t(memo.near.size());
    // The near matches of one term are pushed together, so near_from and near_count describe one
    // unbroken range. The equal query term is left out because it already counts as exact.
    for (uint32_t t = 0; t < memo.query_shapes->size(); ++t)
        if (t != bearing.exact)
            if (const std::optional<uint32_t> shared = rk_near_shared((*memo.query_shapes)[t], shape))
                memo.near.push_back({t, *shared});
    bearing.near_count = uint32_t(memo.near.size()) - bearing.near_from;
    memo.bearings.push_back(bearing);
    memo.counted_in.push_back(UINT32_MAX);
    memo.counted_at.push_back(0);
    memo.term_ids.emplace(std::move(term), id);
    return id;
}

bool rk_bears(const RkBearing& b) { return b.exact != UINT32_MAX || b.near_count != 0; }

// The counts of an episode's terms that bear on the query, and the number of all its terms.
struct RkTermStats {
    std::vector<std::pair<uint32_t, uint32_t>> counts; // term number, count
    uint64_t length = 1;
};

bool rk_is_token_char(char32_t c) { return rk_is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

// Holds the ASCII part of rk_is_token_char. The two must be changed together, or the same
// character would be judged differently by the table and by the function.
constexpr std::array<bool, 128> RK_ASCII_TOKEN_CHARS = [] {
    std::array<bool, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == ':' || c == '_';
    return table;
}();

// Calls `visit` with each run of token characters of the text, in order. ASCII is the common
// case: a byte and a table look-up per character, decoding only above it.
template <class Visit>
void rk_each_raw_token(std::string_view text, const Visit& visit)
{
    const size_t n = text.size();
    // Whether the character at `at` is a token character; `length` its byte count.
    auto token_char_at = [&](size_t at, size_t& length) {
        if (const unsigned char b = static_cast<unsigned char>(text[at]); b < 0x80) {
            length = 1;
            return RK_ASCII_TOKEN_CHARS[b];
        }
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        length = step.length ? step.length : 1;
        return rk_is_token_char(step.code_point);
    };
    size_t at = 0, length = 1;
    while (at < n) {
        while (at < n && !token_char_at(at, length))
            at += length;
        if (at >= n)
            return;
        const size_t start = at;
        do
            at += length;
        while (at < n && token_char_at(at, length));
        visit(text.substr(start, at - start));
        // The character that ended the token has been tested and measured already, so it is
        // stepped over here and not looked at again. At the end of the text there is no such
        // character and the length is left over from the last one, hence the 0.
        at += at < n ? length : 0;
    }
}

// Fills `stats` (its room kept from the episode before) with the episode's counts.
void rk_stats_of(std::string_view text, uint32_t episode, RkMemo& memo, RkTermStats& stats)
{
    stats.counts.clear();
    uint64_t length = 0;
    std::vector<std::string>& expanded = memo.scratch_terms;
    std::vector<uint32_t>& bearing_ids = memo.scratch_ids;
    auto count = [&](const uint32_t* ids, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t id = ids[i];
            // The stamp saves clearing the arrays between episodes. It needs a different episode
            // number for each call with one memo, and UINT32_MAX must stay free as the mark of a
            // term not counted yet.
            if (memo.counted_in[id] == episode) {
                ++stats.counts[memo.counted_at[id]].second;
            } else {
                memo.counted_in[id] = episode;
                memo.counted_at[id] = uint32_t(stats.counts.size());
                stats.counts.push_back({id, 1});
            }
        }
    };
    rk_each_raw_token(text, [&](std::string_view raw) {
        const uint64_t hash = rk_token_hash(raw);
        if (const RkTokenTable::Entry* entry = memo.expanded.find(raw, hash)) {
            count(memo.expanded.ids() + entry->ids_from, entry->ids_count);
            length += entry->terms;
            return;
        }
        expanded.clear();
        search_term_expand(raw, TokenMode::Document, expanded);
        // Terms without a bearing on the query are part of the length as well. "logs" gives "logs"
        // and "log" and so adds 2, whatever the query is.
        const uint32_t terms = uint32_t(expanded.size());
        bearing_ids.clear();
        for (std::string& term : expanded)
            if (const uint32_t id = rk_term_id(std::move(term), memo); rk_bears(memo.bearings[id]))
                bearing_ids.push_back(id);
        if (memo.expanded.size() < RkMemo::MOST)
            memo.expanded.add(raw, hash, bearing_ids, terms);
        count(bearing_ids.data(), bearing_ids.size());
        length += terms;
    });
    // An episode without terms gets length 1.
    stats.length = std::max<uint64_t>(length, 1);
}

// An episode's weight for one query term: the exact count, else the count of the nearest near
// term (the longest shared start, then the larger count) times the near weight.
struct RkWeight {
    uint32_t term;
    double tf;
};

// The weights of a run of episodes, each episode's listed in query-term order (scores sum in
// that order), with the episodes' lengths and the number of episodes each term has a weight in.
// A run keeps its own memo, so runs can be counted on separate threads.
struct RkChunk {
    std::vector<RkWeight> weights;
    // An end index into the weights; an episode's weights begin where those of the one before it
    // end, or at 0 for the first.
    std::vector<size_t> weights_end; // per episode of the run
    std::vector<uint64_t> lengths;
    std::vector<uint64_t> df;
};

// Episode numbers start again at 0 in each run, so the memo and the stamps below are good for one
// run and cannot be handed to the next.
void rk_chunk_count(const std::vector<SearchEpisode>& episodes, size_t from, size_t to,
                    const std::vector<std::string>& terms, const std::vector<RkShape>& term_shapes, RkChunk& out)
{
    RkMemo memo;
    for (uint32_t t = 0; t < terms.size(); ++t)
        memo.query_index.emplace(terms[t], t);
    memo.query_shapes = &term_shapes;
    const size_t n_terms = terms.size();
    out.df.assign(n_terms, 0);
    out.lengths.reserve(to - from);
    out.weights_end.reserve(to - from);
    // A value here holds for the current episode just where the matching stamp below equals its
    // number, so nothing is cleared between episodes.
    std::vector<uint32_t> exact(n_terms), near_shared(n_terms), near_count(n_terms);
    std::vector<uint32_t> exact_in(n_terms, UINT32_MAX), near_in(n_terms, UINT32_MAX);
    std::vector<uint32_t> touched;
    RkTermStats stats;
    for (size_t i = from; i < to; ++i) {
        const uint32_t e = uint32_t(i - from);
        rk_stats_of(episodes[i].text, e, memo, stats);
        out.lengths.push_back(stats.length);
        touched.clear();
        for (const auto& [id, count] : stats.counts) {
            const RkBearing& bearing = memo.bearings[id];
            // Query terms are distinct and a term is listed once in the counts, so an exact count
            // is set at most once per episode. Both stamps are tested so that a term already
            // touched through a near match is not listed twice.
            if (bearing.exact != UINT32_MAX) {
                const uint32_t t = bearing.exact;
                if (exact_in[t] != e && near_in[t] != e)
                    touched.push_back(t);
                exact_in[t] = e;
                exact[t] = count;
            }
            for (uint32_t k = 0; k < bearing.near_count; ++k) {
                const RkNear& near = memo.near[bearing.near_from + k];
                const uint32_t t = near.query_term;
                if (near_in[t] != e) {
                    if (exact_in[t] != e)
                        touched.push_back(t);
                    near_in[t] = e;
                    near_shared[t] = near.shared;
                    near_count[t] = count;
                } else if (near.shared > near_shared[t] || (near.shared == near_shared[t] && count > near_count[t])) {
                    near_shared[t] = near.shared;
                    near_count[t] = count;
                }
            }
        }
        // Terms are touched in the order the text brings them up. Floating-point sums depend on
        // their order, so a fixed one gives equal weights equal scores.
        std::sort(touched.begin(), touched.end());
        for (const uint32_t t : touched) {
            // With "search" in the query, an episode that holds "searcher" twice and no "search"
            // gets 0.65 * 2 = 1.3. Once "search" itself occurs, its own count is the weight and
            // the near count is ignored.
            out.weights.push_back({t, exact_in[t] == e ? double(exact[t]) : RK_NEAR_WEIGHT * near_count[t]});
            ++out.df[t];
        }
        out.weights_end.push_back(out.weights.size());
    }
}

// Runs of this many episodes or more are counted on up to four threads.
constexpr size_t RK_PARALLEL_FROM = 2048;
constexpr size_t RK_THREADS_MOST = 4;

std::vector<RkChunk> rk_count_all(const std::vector<SearchEpisode>& episodes, const std::vector<std::string>& terms,
                                  const std::vector<RkShape>& term_shapes)
{
    // hardware_concurrency gives 0 when the number is not known, which would otherwise leave no
    // run at all.
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t runs = episodes.size() < RK_PARALLEL_FROM ? 1 : std::min(RK_THREADS_MOST, cores);
    // Sized before the first thread starts and not resized after, since each run writes to its own
    // element by reference.
    std::vector<RkChunk> chunks(runs);
    std::vector<platform::JoinableThread> threads;
    for (size_t r = 1; r < runs; ++r) {
        // Neighbouring runs share a bound, so no episode is missed or counted twice. 5001 episodes
        // in 4 runs are split at 1250, 2500 and 3750, and the last run takes 1251.
        const size_t from = episodes.size() * r / runs, to = episodes.size() * (r + 1) / runs;
        Result<platform::JoinableThread> started =
            platform::thread_start_joinable(platform::THREAD_STACK_USUAL, [&, r, from, to] {
                rk_chunk_count(episodes, from, to, terms, term_shapes, chunks[r]);
            });
        if (started) {
            threads.push_back(std::move(*started));
        } else {
            rk_chunk_count(episodes, from, to, terms, term_shapes, chunks[r]); // no thread: count it here
        }
    }
    // The calling thread takes the first run itself, after starting the others, so that it works
    // alongside them.
    rk_chunk_count(episodes, 0, episodes.size() / runs, terms, term_shapes, chunks[0]);
    // The threads write into the chunks and read the caller's terms and episodes, so they must be
    // finished before this returns.
    for (platform::JoinableThread& thread : threads)
        thread.join();
    return chunks;
}

// The opening words of an episode's first user line, for dropping repeats of one prompt.
std::optional<std::string> rk_opening_of(std::string_view text)
{
    // An episode that does not begin with a user line has no opening, and session_search_rank then
    // does not drop it as a repeat.
    text = text::trim_unicode_white_space_start(text);
    if (!text.starts_with("[user]"))
        return std::nullopt;
    text.remove_prefix(6);
    while (!text.empty() && (text.front() == '\t' || text.front() == '\r' || text.front() == '\n' || text.front() == ' '))
        text.remove_prefix(1);
    auto line_at = [&](size_t from) -> std::pair<std::string_view, size_t> {
        const size_t end = text.find('\n', from);
        std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        return {line, end};
    };
    auto [first, first_end] = line_at(0);
    const std::string_view line = text::trim_unicode_white_space(first);
    // A bracketed first line gives an opening when it starts with "[quarnel " and none otherwise.
    if (line.empty() || (line.starts_with("[") && !line.starts_with("[quarnel ")))
        return std::nullopt;
    constexpr std::string_view GOAL = "[quarnel goal, turn ";
    if (line.starts_with(GOAL)) {
        // The turn number is cut out so that turns of one goal compare as equal: "[quarnel goal,
        // turn 3] Fix tests" becomes "[quarnel goal] fix tests". If nothing follows the bracket,
        // the next line is used, and if that is blank too, the bare mark.
        const size_t bracket = line.find(']', GOAL.size());
        if (bracket != std::string_view::npos) {
            std::string_view rest = text::trim_unicode_white_space(line.substr(bracket + 1));
            if (rest.empty() && first_end != std::string_view::npos)
                rest = text::trim_unicode_white_space(line_at(first_end + 1).first);
            if (rest.empty())
                return std::string("[quarnel goal]");
            return "[quarnel goal] " + text::unicode_lowercase(rest);
        }
    }
    return text::unicode_lowercase(text::join_unicode_words(line));
}

// Cuts the snippet around the first query word that is found, trying the words in query order.
// When none is found, the snippet is the start of the text.
std::string rk_excerpt_of(const std::string& text, std::string_view query)
{
    if (text.size() <= RK_SNIPPET_MOST)
        return text;
    const std::string lowered = text::unicode_lowercase(text);
    std::optional<size_t> anchor;
    std::string_view rest = query;
    while (!anchor && !rest.empty()) {
        // With leading white space gone, the word below is empty only when the query is used up,
        // so each round moves forward and the loop ends.
        rest = text::trim_unicode_white_space_start(rest);
        size_t end = 0;
        while (end < rest.size()) {
            const text::Utf8Step step = text::utf8_decode_at(rest, end);
            if (text::is_unicode_white_space(step.code_point))
                break;
            end += step.length ? step.length : 1;
        }
        std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        // Decides what is stripped from both ends of a word: "(parser)," is looked for as
        // "parser", while an underscore stays.
        auto keep = [](char32_t c) {
            return c < 0x80 ? ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
                            : rk_is_alnum(c);
        };
        std::vector<char32_t> chars = rk_chars_of(word);
        size_t from = 0, to = chars.size();
        while (from < to && !keep(chars[from]))
            ++from;
        while (to > from && !keep(chars[to - 1]))
            --to;
        const std::string trimmed = rk_encode(chars, from, to);
        if (trimmed.size() < 2)
            continue;
        const size_t at = lowered.find(text::unicode_lowercase(trimmed));
        if (at != std::string::npos && (at == text.size() || text::utf8_is_char_boundary(text, at)))
            anchor = at;
    }
    size_t start = 0;
    // Leaves up to 1024 bytes before the match: an anchor at 5000 gives bytes 3976 to 6024 of a
    // long enough text. The start then moves forward and the end back to a character boundary, so
    // the snippet does not grow past its bound.
    if (anchor && *anchor > 1024) {
        start = *anchor - 1024;
        while (start < text.size() && !text::utf8_is_char_boundary(text, start))
            ++start;
    }
    const size_t end = text::utf8_floor_boundary(text, std::min(text.size(), start + RK_SNIPPET_MOST));
    return text.substr(start, end - start);
}

} // namespace

// Query and episode terms both pass through here, so either spelling finds the other. The two
// letters take two bytes each in UTF-8, so the replacement does not shift what follows.
std::string search_lowercase(std::string_view term)
{
    std::string lowered = text::unicode_lowercase(term);
    // "ё" folds to "е".
    for (size_t at = lowered.find("ё"); at != std::string::npos; at = lowered.find("ё", at))
        lowered.replace(at, 2, "е");
    return lowered;
}

// Takes one ending off a lowercased word, or returns nothing if the word is too short, mixes
// scripts or has no listed ending. The stem need not be a word: forms of one word should meet in
// it, and search_term_expand adds it beside the full form.
std::optional<std::string> search_stem(std::string_view lowered)
{
    if (rk_all_ascii(lowered)) {
        if (lowered.size() < 4 ||
            !std::all_of(lowered.begin(), lowered.end(), text::is_ascii_letter))
            return std::nullopt;
        // The length tests leave at least three letters. "string" becomes "str", but "bring" has 5
        // letters and keeps its ending; "uses" is too short to lose "es" and loses the "s".
        if (lowered.ends_with("ing") && lowered.size() >= 6)
            return std::string(lowered.substr(0, lowered.size() - 3));
        if ((lowered.ends_with("ed") || lowered.ends_with("es")) && lowered.size() >= 5)
            return std::string(lowered.substr(0, lowered.size() - 2));
        if (lowered.ends_with("s"))
            return std::string(lowered.substr(0, lowered.size() - 1));
        return std::nullopt;
    }
    const std::vector<char32_t> chars = rk_chars_of(lowered);
    // One character outside the Cyrillic block, even an ASCII letter or a digit, rules the word
    // out.
    if (chars.size() < 4 || !std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x400 && c <= 0x4FF; }))
        return std::nullopt;
    // The first list first: its longer endings are taken before the second's short ones.
    const auto strip = [&](const auto& suffixes) -> std::optional<std::string> {
        for (const std::string_view suffix : suffixes) {
            if (!lowered.ends_with(suffix))
                continue;
            // Counted in characters, as a Cyrillic letter takes two bytes. An ending that would
            // leave fewer than three is passed over and the search goes on: "тому" cannot lose
            // "ому", but loses "у" from the second list and gives "том".
            if (chars.size() - rk_char_count(suffix) < 3)
                continue;
            return std::string(lowered.substr(0, lowered.size() - suffix.size()));
        }
        return std::nullopt;
    };
    if (std::optional<std::string> stem = strip(RK_RU_SUFFIXES_1))
        return stem;
    return strip(RK_RU_SUFFIXES_2);
}

// Appends the terms of one raw token. As Document, "HttpServer.cpp" gives "httpserver.cpp",
// "httpserver", "cpp", "http", "server" and "cpp"; as Query it gives "httpserver.cpp", "http",
// "server" and "cpp". Repeats are kept, so in an episode they raise both the count and the length.
void search_term_expand(std::string_view raw, TokenMode mode, std::vector<std::string>& terms)
{
    std::vector<char32_t> chars = rk_chars_of(raw);
    size_t from = 0, to = chars.size();
    while (from < to && !rk_is_alnum(chars[from]))
        ++from;
    while (to > from && !rk_is_alnum(chars[to - 1]))
        --to;
    const std::string trimmed = rk_encode(chars, from, to);
    if (trimmed.size() < 2)
        return;
    const std::string whole = search_lowercase(trimmed);
    if (rk_char_count(whole) >= 2)
        terms.push_back(whole);
    // A query token with an underscore stays whole, so "read_chunk" asks for that name and not for
    // "read" or "chunk". Document tokens are still split, so a query for "chunk" finds the name.
    if (mode == TokenMode::Query && trimmed.find('_') != std::string::npos)
        return;
    // These pieces keep names of mixed case in one: "httpserver" comes from here, while the split
    // below gives "http" and "server".
    if (mode == TokenMode::Document && whole.find_first_of(".:") != std::string::npos) {
        size_t start = 0;
        for (;;) {
            const size_t end = whole.find_first_of(".:", start);
            const std::string piece = whole.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (rk_char_count(piece) >= 2)
                terms.push_back(piece);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    std::vector<std::string> parts;
    std::string current;
    bool previous_lower = false;
    for (size_t i = from; i < to; ++i) {
        const char32_t c = chars[i];
        if (!rk_is_alnum(c)) {
            if (!current.empty())
                parts.push_back(std::move(current));
            // A moved-from string holds an unspecified value, so it is cleared before it is filled
            // again.
            current.clear();
            previous_lower = false;
            continue;
        }
        const bool upper = rk_is_upper(c);
        const bool lower = !upper && rk_is_lower(c);
        // A new part begins where an upper-case letter follows a lower-case one. "HTTPServer" and
        // "v2Beta" stay in one part, because neither a capital nor a digit sets previous_lower.
        if (upper && previous_lower && !current.empty()) {
            parts.push_back(std::move(current));
            current.clear();
        }
        text::utf8_push(current, c);
        previous_lower = lower;
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    // A single part is the whole token, which is already among the terms, so at most its stem is
    // added.
    if (parts.size() < 2) {
        if (auto stem = search_stem(whole))
            terms.push_back(std::move(*stem));
        return;
    }
    for (const std::string& part : parts) {
        const std::string lowered = search_lowercase(part);
        if (rk_char_count(lowered) < 2)
            continue;
        terms.push_back(lowered);
        if (auto stem = search_stem(lowered))
            terms.push_back(std::move(*stem));
    }
}

std::vector<std::string> search_tokenize(std::string_view text, TokenMode mode)
{
    std::vector<std::string> terms;
    rk_each_raw_token(text, [&](std::string_view raw) { search_term_expand(raw, mode, terms); });
    return terms;
}

std::vector<SessionSearchHit> session_search_rank(const std::vector<SearchEpisode>& episodes, std::string_view query,
                                                  uint64_t wanted)
{
    std::vector<SessionSearchHit> hits;
    std::vector<std::string> terms;
    {
        std::unordered_set<std::string> seen;
        for (std::string& term : search_tokenize(query, TokenMode::Query)) {
            if (std::find(RK_STOP_WORDS.begin(), RK_STOP_WORDS.end(), term) != RK_STOP_WORDS.end())
                continue;
            // A repeated query term counts once. Its position in this list is its number, which
            // the shapes, the weights and the document counts all use as an index.
            if (seen.insert(term).second)
                terms.push_back(std::move(term));
        }
    }
    // A query of stop words alone, or of tokens too short to be terms, finds nothing.
    if (terms.empty() || episodes.empty())
        return hits;
    std::vector<RkShape> term_shapes;
    for (const std::string& term : terms)
        term_shapes.push_back({rk_all_ascii(term), !term.empty() && rk_all_alpha(term), rk_chars_of(term)});
    const std::vector<RkChunk> chunks = rk_count_all(episodes, terms, term_shapes);
    std::vector<uint64_t> df(terms.size(), 0);
    uint64_t total_length = 0;
    for (const RkChunk& chunk : chunks) {
        for (size_t t = 0; t < df.size(); ++t)
            df[t] += chunk.df[t];
        for (const uint64_t length : chunk.lengths)
            total_length += length;
    }
    const double n = static_cast<double>(episodes.size());
    const double avgdl = std::max(static_cast<double>(total_length) / n, 1.0);
    struct Scored {
        size_t episode;
        double score;
    };
    std::vector<Scored> scored;
    // Runs on across the chunks, which lie in episode order, and so gives the index into the
    // episodes that the number within a run does not.
    size_t e = 0;
    for (const RkChunk& chunk : chunks)
        for (size_t local = 0; local < chunk.lengths.size(); ++local, ++e) {
            double score = 0;
            for (size_t w = local ? chunk.weights_end[local - 1] : 0; w < chunk.weights_end[local]; ++w) {
                const double tf = chunk.weights[w].tf;
                const double d = static_cast<double>(df[chunk.weights[w].term]);
                if (tf <= 0)
                    continue;
                // The 1 inside the logarithm keeps idf above zero even for a term found in every
                // episode. With 10 episodes, 2 of them holding the term, idf is ln(8.5 / 2.5 + 1),
                // about 1.48. In an episode of average length a weight of 1 then scores 1.48 and a
                // weight of 2 about 2.04.
                const double idf = std::log((n - d + 0.5) / (d + 0.5) + 1);
                score += tf * (RK_K1 + 1) * idf /
                         (tf + RK_K1 * (1 - RK_B + RK_B * static_cast<double>(chunk.lengths[local]) / avgdl));
            }
            // An episode with no weight for any query term is left out here and cannot become a
            // hit.
            if (score > 0)
                scored.push_back({e, score});
        }
    auto compare = [&](size_t i, size_t j) -> int {
        const Scored& a = scored[i];
        const Scored& b = scored[j];
        if (a.score != b.score)
            return a.score > b.score ? -1 : 1;
        const SearchEpisode& x = episodes[a.episode];
        const SearchEpisode& y = episodes[b.episode];
        if (x.session == y.session) {
            if (x.time_ms != y.time_ms)
                return x.time_ms > y.time_ms ? -1 : 1;
            if (x.end_id != y.end_id)
                return x.end_id > y.end_id ? -1 : 1;
        }
        return x.episode_key < y.episode_key ? -1 : x.episode_key == y.episode_key ? 0 : 1;
    };
    // Holds positions in the scored list, which lead to the episodes through their episode field.
    const std::vector<size_t> order =
        state::sort_index_permutation_by(scored.size(), [&](size_t i, size_t j) { return compare(i, j) <=> 0; });
    struct Opening {
        std::string text, session;
        uint32_t start_id;
        EpisodeBranch branch;
    };
    std::vector<Opening> openings;
    std::unordered_set<std::string> keys;
    // Goes through the sorted order from its start, so of a repeated key or opening the copy that
    // sorts first is kept. When 0 hits are wanted, the result is empty.
    for (const size_t k : order) {
        if (hits.size() >= wanted)
            break;
        const SearchEpisode& episode = episodes[scored[k].episode];
        if (!keys.insert(episode.episode_key).second)
            continue;
        const std::optional<std::string> opening = rk_opening_of(episode.text);
        if (opening) {
            const bool repeat = std::any_of(openings.begin(), openings.end(), [&](const Opening& o) {
                // The same opening in another session is no repeat, and neither is another branch
                // with the same start_id.
                return o.session == episode.session && o.text == *opening &&
                       !(o.start_id == episode.start_id && o.branch != episode.branch);
            });
            if (repeat)
                continue;
            openings.push_back({*opening, episode.session, episode.start_id, episode.branch});
        }
        SessionSearchHit hit;
        hit.source_id = episode.source_id;
        hit.episode_key = episode.episode_key;
        hit.session = episode.session;
        hit.snippet = rk_excerpt_of(episode.text, query);
        // Ranks start at 1 and have no gaps, since dropped episodes do not get this far.
        hit.rank = hits.size() + 1;
        // Rounded to six decimals for the hit alone. The sort used the full value, so hits that
        // show equal scores can still differ slightly.
        hit.score = std::round(scored[k].score * 1000000.0) / 1000000.0;
        hit.time_ms = episode.time_ms;
        // The size of the whole text, which can be larger than the snippet.
        hit.total_safe_bytes = episode.text.size();
        hit.start_id = episode.start_id;
        hit.end_id = episode.end_id;
        hit.incomplete_turn = episode.incomplete_turn;
        hit.branch = episode.branch;
        hits.push_back(std::move(hit));
    }
    return hits;
}

} // namespace quarnel::agent
