/*
 * Scores chunks against a term list with BM25 and puts the results in a repeatable order.
 * score_terms adds up one contribution per term and chunk into a map, and top_scored_chunks turns
 * that map into a sorted, cut list. select_anchor_terms picks rare terms for a looser pass by
 * their posting counts, and the comparison functions at the end define the ranking that the sorts
 * rely on. Nothing is kept between calls.
 */
#include "tools/books/book_score.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace quarnel::tools::books {

namespace {

constexpr double BM25_K1 = 1.2;
constexpr double BM25_B = 0.75;
constexpr double HEADING_WEIGHT = 4.0;
// A term in more than half of the chunks has a negative idf: it still orders chunks by tf.
constexpr double IDF_FLOOR = 1e-6;
constexpr double ANCHOR_SHARE = 0.02;
constexpr size_t ANCHORS_MAX = 8;
constexpr size_t ANCHORS_FALLBACK = 2;

// Running state of one chunk: the score so far and how many terms reached it, which score_terms
// compares with the length of the term list.
struct Accumulated {
    double sum = 0;
    uint64_t matched = 0;
};

// IEEE 754 total order, greater first.
bool greater_total(double a, double b) { return std::strong_order(a, b) > 0; }

} // namespace

// Goes term by term, not chunk by chunk, so just the chunks named in postings cost work. For a
// chunk of average length the formula reduces to idf * tf * 2.2 / (1.2 + tf): one text occurrence
// gives exactly idf, one heading occurrence (tf 4) about 1.69 idf.
ChunkScoreMap score_terms(size_t chunk_count, const BookTermIndex& index, std::span<const std::string> terms,
                          RequireAll require_all, std::span<const ChunkEntry> chunks, ChunkLength length)
{
    const double n = double(chunk_count);
    const double average = index.average_length;
    std::unordered_map<uint32_t, Accumulated> sums;
    std::vector<BookPosting> postings;
    for (const std::string& term : terms) {
        postings.clear();
        if (const TermEntry* entry = index.find(term))
            postings = term_postings(index, *entry);
        if (postings.empty()) {
            if (require_all == RequireAll::Yes)
                return {};
            continue;
        }
        // df counts the whole posting list, including entries that the range check below passes
        // over.
        const double df = double(uint32_t(postings.size()));
        double idf = std::log(((n - df) + 0.5) / (df + 0.5));
        // Written as a negated comparison so that NaN is caught too: should df exceed the chunk
        // count by one or more, the logarithm gets a negative argument.
        if (!(idf >= IDF_FLOOR))
            idf = IDF_FLOOR;
        for (const BookPosting& posting : postings) {
            if (posting.chunk >= chunks.size())
                continue;
            const ChunkEntry& chunk = chunks[posting.chunk];
            const double tf = double(posting.text_count) + HEADING_WEIGHT * double(posting.heading_count);
            const double len = double(length == ChunkLength::Terms ? chunk.term_count : chunk.ident_count);
            const double contribution =
                ((idf * tf) * (BM25_K1 + 1)) / ((BM25_B * len / average + (1 - BM25_B)) * BM25_K1 + tf);
            Accumulated& sum = sums[posting.chunk];
            sum.sum += contribution;
            sum.matched += 1;
        }
    }
    ChunkScoreMap scores;
    scores.reserve(sums.size());
    for (const auto& [chunk, sum] : sums)
        if (require_all == RequireAll::No || sum.matched == terms.size())
            scores.emplace(chunk, sum.sum);
    return scores;
}

// The map's iteration order is unspecified, but its chunks are distinct and score_order breaks
// ties by chunk, so equal input gives an equal list.
std::vector<ScoredChunk> top_scored_chunks(const ChunkScoreMap& scores, size_t k)
{
    std::vector<ScoredChunk> hits;
    hits.reserve(scores.size());
    for (const auto& [chunk, score] : scores)
        hits.push_back({score, chunk});
    std::ranges::stable_sort(hits, score_order);
    if (hits.size() > k)
        hits.resize(k);
    return hits;
}

// For 1000 chunks the threshold is 20 postings. Below 50 chunks it truncates to 0, which no found
// term can meet, so the fallback to the two rarest applies. Terms the index lacks are left out,
// and the result is empty when none is found.
std::vector<std::string> select_anchor_terms(const BookTermIndex& index, size_t chunk_count,
                                             std::span<const std::string> terms)
{
    std::vector<std::pair<uint32_t, const std::string*>> found;
    for (const std::string& term : terms)
        if (const TermEntry* entry = index.find(term); entry && entry->posting_count != 0)
            found.emplace_back(entry->posting_count, &term);
    // Stable, so terms with equal counts stay in the order of the query.
    std::ranges::stable_sort(found, {}, &std::pair<uint32_t, const std::string*>::first);
    const double raw = double(chunk_count == 0 ? 1 : chunk_count) * ANCHOR_SHARE;
    const uint64_t threshold = uint64_t(std::clamp(raw, 0.0, 4294967295.0));
    std::vector<std::string> anchors;
    for (const auto& [count, term] : found)
        if (count <= threshold)
            anchors.push_back(*term);
    if (anchors.size() >= 2) {
        if (anchors.size() > ANCHORS_MAX)
            anchors.resize(ANCHORS_MAX);
        return anchors;
    }
    // A single rare term is not lost here: it has the lowest count, so it leads `found` and comes
    // back first.
    anchors.clear();
    for (size_t i = 0; i < found.size() && i < ANCHORS_FALLBACK; ++i)
        anchors.push_back(*found[i].second);
    return anchors;
}

void dedupe_terms(std::vector<std::string>& terms)
{
    std::vector<std::string> kept;
    kept.reserve(terms.size());
    // Moving out of `terms` is fine because later terms are compared with `kept` alone and the
    // whole vector is replaced at the end.
    for (std::string& term : terms)
        if (std::ranges::find(kept, term) == kept.end())
            kept.push_back(std::move(term));
    terms = std::move(kept);
}

// The result includes the given chunk itself; an index beyond the table gives an empty list.
std::vector<uint32_t> section_chunks(std::span<const ChunkEntry> chunks, uint32_t chunk)
{
    std::vector<uint32_t> out;
    if (chunk >= chunks.size())
        return out;
    const ChunkEntry& target = chunks[chunk];
    for (uint32_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].build_id == target.build_id && chunks[i].section_id == target.section_id)
            out.push_back(i);
    std::ranges::stable_sort(out, {}, [&](uint32_t i) { return chunks[i].ordinal; });
    return out;
}

// The total order also places NaN and tells -0 from +0, so sorting stays well defined; with plain
// `<` a NaN would break the ordering that the sort requires.
bool score_order(const ScoredChunk& a, const ScoredChunk& b)
{
    if (std::strong_order(a.score, b.score) != 0)
        return greater_total(a.score, b.score);
    return a.chunk < b.chunk;
}

// `library` is a position in the searched list, so ties between books follow the order in which
// they were opened.
bool hit_order(const HitEntry& a, const HitEntry& b)
{
    if (std::strong_order(a.score, b.score) != 0)
        return greater_total(a.score, b.score);
    if (a.library != b.library)
        return a.library < b.library;
    return a.chunk < b.chunk;
}

} // namespace quarnel::tools::books
