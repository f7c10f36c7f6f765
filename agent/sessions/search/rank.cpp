#include "agent/sessions/search/rank.h"

#include "state/sort.h"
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
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace quarnel::agent {

namespace {

constexpr double RK_K1 = 1.2;
constexpr double RK_B = 0.75;
constexpr double RK_NEAR_WEIGHT = 0.65;
constexpr size_t RK_SNIPPET_MOST = 2048;

constexpr std::array<std::string_view, 32> RK_RU_SUFFIXES_1 = {
    "ями", "ами", "ого", "его", "ому", "ему", "ыми", "ими", "иях", "иям", "ием", "ать", "ять", "ться", "ость", "ости",
    "ов",  "ев",  "ей",  "ам",  "ям",  "ах",  "ях",  "ом",  "ем",  "ой",  "ою",  "ую",  "юю",  "ый",   "ий",   "ая",
};
constexpr std::array<std::string_view, 12> RK_RU_SUFFIXES_2 = {"яя", "ое", "ее", "ые", "ие", "а",
                                                            "я",  "ы",  "и",  "е",  "о",  "у"};
constexpr std::array<std::string_view, 29> RK_STOP_WORDS = {
    "и",    "в",    "а",    "the",  "and",  "for",  "во",   "на",  "по",  "из",  "за",  "от",  "до",  "не", "ни",
    "но",   "with", "from", "that", "this", "into", "или",  "что", "как", "для", "при", "без", "над", "под",
};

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
bool rk_is_upper(char32_t c) { return text::unicode_lower_char(c) != c; }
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

bool rk_all_alpha(std::string_view text)
{
    const std::vector<char32_t> chars = rk_chars_of(text);
    return std::all_of(chars.begin(), chars.end(), rk_is_alpha);
}

// What one ranking has worked out already. Episodes repeat their words, and a word's terms and
// a term's shape for near matches depend on the word alone, so each is worked out once per
// ranking and terms are counted by number.
struct RkShape {
    bool ascii = false;
    bool alpha = false;
    std::vector<char32_t> chars;
};
// Document tokens and their terms' numbers, in an open-addressed table with an inline hash: the
// look-up of each token of every episode was most of a ranking's time in a node-based map.
class RkTokenTable {
public:
    const std::vector<uint32_t>* find(std::string_view token, uint64_t hash) const
    {
        if (m_slots.empty())
            return nullptr;
        for (size_t at = hash & (m_slots.size() - 1);; at = (at + 1) & (m_slots.size() - 1)) {
            const uint32_t entry = m_slots[at];
            if (entry == 0)
                return nullptr;
            if (m_hashes[entry - 1] == hash && m_tokens[entry - 1] == token)
                return &m_terms[entry - 1];
        }
    }
    const std::vector<uint32_t>& add(std::string_view token, uint64_t hash, std::vector<uint32_t> terms)
    {
        if ((m_tokens.size() + 1) * 2 > m_slots.size())
            grow();
        m_tokens.emplace_back(token);
        m_hashes.push_back(hash);
        m_terms.push_back(std::move(terms));
        place(uint32_t(m_tokens.size()));
        return m_terms.back();
    }
    size_t size() const { return m_tokens.size(); }
    static uint64_t hash_of(std::string_view token)
    {
        uint64_t h = 0xcbf29ce484222325ULL;
        for (const unsigned char c : token)
            h = (h ^ c) * 0x100000001b3ULL;
        return h ^ (h >> 29);
    }

private:
    void place(uint32_t entry)
    {
        size_t at = m_hashes[entry - 1] & (m_slots.size() - 1);
        while (m_slots[at] != 0)
            at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = entry;
    }
    void grow()
    {
        m_slots.assign(std::max<size_t>(64, m_slots.size() * 2), 0);
        for (uint32_t entry = 1; entry <= m_tokens.size(); ++entry)
            place(entry);
    }
    std::vector<uint32_t> m_slots; // entry number + 1, or 0 for a free slot
    std::deque<std::string> m_tokens; // a deque: added entries never move, so handed-out lists stay
    std::vector<uint64_t> m_hashes;
    std::deque<std::vector<uint32_t>> m_terms;
};

struct RkMemo {
    // The most document tokens remembered: past it, tokens are expanded again each time.
    static constexpr size_t MOST = size_t(1) << 18;
    text::StringMap<uint32_t> term_ids;
    std::vector<RkShape> shapes; // by term number
    RkTokenTable expanded;       // a document token -> its terms' numbers
    // Scratch of the counting: the episode that last counted a term, and where.
    std::vector<uint32_t> counted_in, counted_at;
};

uint32_t rk_term_id(std::string term, RkMemo& memo)
{
    if (auto at = memo.term_ids.find(term); at != memo.term_ids.end())
        return at->second;
    const uint32_t id = uint32_t(memo.shapes.size());
    memo.shapes.push_back({rk_all_ascii(term), rk_all_alpha(term), rk_chars_of(term)});
    memo.counted_in.push_back(UINT32_MAX);
    memo.counted_at.push_back(0);
    memo.term_ids.emplace(std::move(term), id);
    return id;
}

// The counts of an episode's terms by number, in ascending number order.
struct RkTermStats {
    std::vector<std::pair<uint32_t, uint32_t>> counts;
    uint64_t length = 1;

    std::optional<uint32_t> count_of(uint32_t id) const
    {
        const auto at = std::lower_bound(counts.begin(), counts.end(), std::pair<uint32_t, uint32_t>{id, 0});
        if (at == counts.end() || at->first != id)
            return std::nullopt;
        return at->second;
    }
};

bool rk_is_token_char(char32_t c) { return rk_is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

// Calls `visit` with each run of token characters of the text, in order.
template <class Visit>
void rk_each_raw_token(std::string_view text, const Visit& visit)
{
    size_t start = std::string_view::npos;
    for (size_t at = 0; at <= text.size();) {
        bool token_char = false;
        size_t length = 1;
        if (at < text.size()) {
            if (const unsigned char b = static_cast<unsigned char>(text[at]); b < 0x80) {
                token_char = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                             b == '.' || b == ':' || b == '_';
            } else {
                const text::Utf8Step step = text::utf8_decode_at(text, at);
                length = step.length ? step.length : 1;
                token_char = rk_is_token_char(step.code_point);
            }
        }
        if (token_char) {
            if (start == std::string_view::npos)
                start = at;
        } else if (start != std::string_view::npos) {
            visit(text.substr(start, at - start));
            start = std::string_view::npos;
        }
        at += length;
    }
}

RkTermStats rk_stats_of(std::string_view text, uint32_t episode, RkMemo& memo)
{
    RkTermStats stats;
    uint64_t length = 0;
    std::vector<std::string> expanded;
    std::vector<uint32_t> scratch;
    rk_each_raw_token(text, [&](std::string_view raw) {
        const uint64_t hash = RkTokenTable::hash_of(raw);
        const std::vector<uint32_t>* ids = memo.expanded.find(raw, hash);
        if (!ids) {
            expanded.clear();
            search_term_expand(raw, TokenMode::Document, expanded);
            scratch.clear();
            for (std::string& term : expanded)
                scratch.push_back(rk_term_id(std::move(term), memo));
            ids = memo.expanded.size() < RkMemo::MOST ? &memo.expanded.add(raw, hash, scratch) : &scratch;
        }
        for (const uint32_t id : *ids) {
            if (memo.counted_in[id] == episode) {
                ++stats.counts[memo.counted_at[id]].second;
            } else {
                memo.counted_in[id] = episode;
                memo.counted_at[id] = uint32_t(stats.counts.size());
                stats.counts.push_back({id, 1});
            }
        }
        length += ids->size();
    });
    std::sort(stats.counts.begin(), stats.counts.end());
    stats.length = std::max<uint64_t>(length, 1);
    return stats;
}

// The count of the episode's nearest term to a query term (a shared start, at most three
// characters apart at the ends); none when no term is near enough.
std::optional<uint32_t> rk_fuzzy_count(const RkShape& query_shape, const RkTermStats& stats, const RkMemo& memo)
{
    if (!query_shape.alpha)
        return std::nullopt;
    const std::vector<char32_t>& q = query_shape.chars;
    if (q.size() < 4)
        return std::nullopt;
    const bool ascii = query_shape.ascii;
    const size_t minimum = ascii ? 5 : 4;
    std::optional<std::pair<size_t, uint32_t>> best;
    for (const auto& [id, count] : stats.counts) {
        const RkShape& shape = memo.shapes[id];
        if (shape.ascii != ascii || !shape.alpha)
            continue;
        const std::vector<char32_t>& t = shape.chars;
        if (t.size() < 4 || (t.size() > q.size() ? t.size() - q.size() : q.size() - t.size()) > 3)
            continue;
        size_t p = 0;
        while (p < t.size() && p < q.size() && t[p] == q[p])
            ++p;
        const size_t shorter = std::min(t.size(), q.size());
        if (!(p == shorter || p >= minimum) || q.size() - p > 3 || t.size() - p > 3)
            continue;
        if (!best || p > best->first || (p == best->first && count > best->second))
            best = std::pair{p, count};
    }
    if (!best)
        return std::nullopt;
    return best->second;
}

// The opening words of an episode's first user line, for dropping repeats of one prompt.
std::optional<std::string> rk_opening_of(std::string_view text)
{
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
    if (line.empty() || (line.starts_with("[") && !line.starts_with("[quarnel ")))
        return std::nullopt;
    constexpr std::string_view GOAL = "[quarnel goal, turn ";
    if (line.starts_with(GOAL)) {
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

std::string rk_excerpt_of(const std::string& text, std::string_view query)
{
    if (text.size() <= RK_SNIPPET_MOST)
        return text;
    const std::string lowered = text::unicode_lowercase(text);
    std::optional<size_t> anchor;
    std::string_view rest = query;
    while (!anchor && !rest.empty()) {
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
    if (anchor && *anchor > 1024) {
        start = *anchor - 1024;
        while (start < text.size() && !text::utf8_is_char_boundary(text, start))
            ++start;
    }
    const size_t end = text::utf8_floor_boundary(text, std::min(text.size(), start + RK_SNIPPET_MOST));
    return text.substr(start, end - start);
}

} // namespace

std::string search_lowercase(std::string_view term)
{
    std::string lowered = text::unicode_lowercase(term);
    // "ё" folds to "е".
    for (size_t at = lowered.find("ё"); at != std::string::npos; at = lowered.find("ё", at))
        lowered.replace(at, 2, "е");
    return lowered;
}

std::optional<std::string> search_stem(std::string_view lowered)
{
    if (rk_all_ascii(lowered)) {
        if (lowered.size() < 4 ||
            !std::all_of(lowered.begin(), lowered.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
            return std::nullopt;
        if (lowered.ends_with("ing") && lowered.size() >= 6)
            return std::string(lowered.substr(0, lowered.size() - 3));
        if ((lowered.ends_with("ed") || lowered.ends_with("es")) && lowered.size() >= 5)
            return std::string(lowered.substr(0, lowered.size() - 2));
        if (lowered.ends_with("s"))
            return std::string(lowered.substr(0, lowered.size() - 1));
        return std::nullopt;
    }
    const std::vector<char32_t> chars = rk_chars_of(lowered);
    if (chars.size() < 4 || !std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x400 && c <= 0x4FF; }))
        return std::nullopt;
    for (const auto* list : {&RK_RU_SUFFIXES_1[0], &RK_RU_SUFFIXES_2[0]}) {
        const size_t count = list == &RK_RU_SUFFIXES_1[0] ? RK_RU_SUFFIXES_1.size() : RK_RU_SUFFIXES_2.size();
        for (size_t i = 0; i < count; ++i) {
            const std::string_view suffix = list[i];
            if (!lowered.ends_with(suffix))
                continue;
            if (chars.size() - rk_char_count(suffix) < 3)
                continue;
            return std::string(lowered.substr(0, lowered.size() - suffix.size()));
        }
    }
    return std::nullopt;
}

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
    if (mode == TokenMode::Query && trimmed.find('_') != std::string::npos)
        return;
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
            current.clear();
            previous_lower = false;
            continue;
        }
        const bool upper = rk_is_upper(c);
        const bool lower = !upper && rk_is_lower(c);
        if (upper && previous_lower && !current.empty()) {
            parts.push_back(std::move(current));
            current.clear();
        }
        text::utf8_push(current, c);
        previous_lower = lower;
    }
    if (!current.empty())
        parts.push_back(std::move(current));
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
            if (seen.insert(term).second)
                terms.push_back(std::move(term));
        }
    }
    if (terms.empty() || episodes.empty())
        return hits;
    RkMemo memo;
    std::vector<RkTermStats> stats;
    stats.reserve(episodes.size());
    double total_length = 0;
    for (const SearchEpisode& episode : episodes) {
        stats.push_back(rk_stats_of(episode.text, uint32_t(stats.size()), memo));
        total_length += static_cast<double>(stats.back().length);
    }
    const double n = static_cast<double>(episodes.size());
    const double avgdl = std::max(total_length / n, 1.0);
    // Per episode and term: the exact count, or the weighted near-match count, or nothing.
    std::vector<std::vector<double>> tf(episodes.size(), std::vector<double>(terms.size(), 0));
    std::vector<uint64_t> df(terms.size(), 0);
    std::vector<std::optional<uint32_t>> term_ids;
    std::vector<RkShape> term_shapes;
    for (const std::string& term : terms) {
        const auto at = memo.term_ids.find(term);
        term_ids.push_back(at == memo.term_ids.end() ? std::nullopt : std::optional<uint32_t>(at->second));
        term_shapes.push_back({rk_all_ascii(term), !term.empty() && rk_all_alpha(term), rk_chars_of(term)});
    }
    for (size_t e = 0; e < episodes.size(); ++e)
        for (size_t t = 0; t < terms.size(); ++t) {
            if (std::optional<uint32_t> exact = term_ids[t] ? stats[e].count_of(*term_ids[t]) : std::nullopt) {
                tf[e][t] = *exact;
            } else if (auto near = rk_fuzzy_count(term_shapes[t], stats[e], memo)) {
                tf[e][t] = RK_NEAR_WEIGHT * *near;
            } else {
                continue;
            }
            ++df[t];
        }
    struct Scored {
        size_t episode;
        double score;
    };
    std::vector<Scored> scored;
    for (size_t e = 0; e < episodes.size(); ++e) {
        double score = 0;
        for (size_t t = 0; t < terms.size(); ++t) {
            if (tf[e][t] <= 0 || df[t] == 0)
                continue;
            const double d = static_cast<double>(df[t]);
            const double idf = std::log((n - d + 0.5) / (d + 0.5) + 1);
            score += tf[e][t] * (RK_K1 + 1) * idf /
                     (tf[e][t] + RK_K1 * (1 - RK_B + RK_B * static_cast<double>(stats[e].length) / avgdl));
        }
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
    const std::vector<size_t> order =
        state::sort_index_permutation_by(scored.size(), [&](size_t i, size_t j) { return compare(i, j) <=> 0; });
    struct Opening {
        std::string text, session;
        uint32_t start_id;
        EpisodeBranch branch;
    };
    std::vector<Opening> openings;
    std::unordered_set<std::string> keys;
    for (const size_t k : order) {
        if (hits.size() >= wanted)
            break;
        const SearchEpisode& episode = episodes[scored[k].episode];
        if (!keys.insert(episode.episode_key).second)
            continue;
        const std::optional<std::string> opening = rk_opening_of(episode.text);
        if (opening) {
            const bool repeat = std::any_of(openings.begin(), openings.end(), [&](const Opening& o) {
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
        hit.rank = hits.size() + 1;
        hit.score = std::round(scored[k].score * 1000000.0) / 1000000.0;
        hit.time_ms = episode.time_ms;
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
