/*
 * Ranks the chunks of one book against a query with BM25, and gathers the chunks that share a
 * section. query_analyze turns the query into stems and identifiers; book_rank_terms and
 * book_rank_identifiers each take one of these lists and score it in rank_over against the
 * matching index. The result is a list of score and chunk index pairs, best first. The book is
 * only read, never changed.
 */
#include "tools/books/book_tools.h"

#include "platform/regex.h"
#include "text/unicode_lower.h"
#include "tools/books/text_analysis.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quarnel::tools::books {

namespace {

constexpr double BM25_K1 = 1.2;
constexpr double BM25_B = 0.75;
constexpr double HEADING_WEIGHT = 2.0;
// Taken off partial matches so that their scores also fall below the full ones: 7.5 becomes
// -999992.5.
constexpr double PARTIAL_PENALTY = 1'000'000.0;

// terms counts the query terms found in the chunk. It can be compared with the number of terms
// only because query_analyze removes duplicates.
struct ChunkScore {
    double score = 0;
    size_t terms = 0;
};

// BM25 over one index, with a heading occurrence worth two in the text; a chunk that holds every
// term ranks before one that holds only some.
Ranked rank_over(const Book& book, const TermIndex& index, const std::vector<std::string>& terms, size_t limit,
                 uint32_t BookChunk::*length_of)
{
    if (terms.empty() || limit == 0)
        return {};
    const double n = double(book.chunks.size());
    std::unordered_map<uint32_t, ChunkScore> scores;
    for (const std::string& term : terms) {
        const TermEntry* entry = index.find(term);
        if (!entry)
            continue;
        const double df = entry->posting_count;
        // The 1 inside the logarithm keeps the weight above zero even for a term in every chunk:
        // with n and df both 10 it is log(1 + 0.5 / 10.5), about 0.047.
        const double idf = std::log(1.0 + (n - df + 0.5) / (df + 0.5));
        for (const Posting& posting : term_postings(index, *entry)) {
            // An index entry may name a chunk the book does not have; using it would read past the
            // end of the list.
            if (posting.chunk >= book.chunks.size())
                continue;
            const double tf = posting.text_count + HEADING_WEIGHT * posting.heading_count;
            const double length = book.chunks[posting.chunk].*length_of;
            // A chunk of average length gets tf + 1.2 here; a longer one gets more and so scores
            // lower for the same count.
            const double norm = tf + BM25_K1 * (1 - BM25_B + BM25_B * length / index.average_length);
            ChunkScore& score = scores[posting.chunk];
            score.score += idf * tf * (BM25_K1 + 1) / norm;
            score.terms += 1;
        }
    }
    Ranked full, partial;
    for (const auto& [chunk, score] : scores)
        (score.terms == terms.size() ? full : partial).emplace_back(score.score, chunk);
    // Equal scores go by chunk index, so the order does not depend on how the hash map is walked.
    auto order = [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; };
    std::ranges::sort(full, order);
    if (full.size() > limit)
        full.resize(limit);
    // Partial matches only fill the places left over. With a single term there can be none.
    if (full.size() < limit && terms.size() > 1) {
        std::ranges::sort(partial, order);
        for (const auto& [score, chunk] : partial) {
            if (full.size() >= limit)
                break;
            full.emplace_back(score - PARTIAL_PENALTY, chunk);
        }
    }
    return full;
}

// Keeps the first of equal items in their order. A repeated term would otherwise add its score
// twice.
std::vector<std::string> unique(std::vector<std::string> items)
{
    std::vector<std::string> out;
    for (std::string& item : items)
        if (std::ranges::find(out, item) == out.end())
            out.push_back(std::move(item));
    return out;
}

} // namespace

QueryTerms query_analyze(std::string_view query)
{
    QueryTerms terms;
    text_analyze(query, StopWords::Drop, terms.stems);
    terms.stems = unique(std::move(terms.stems));
    for (const IdentifierPattern& pattern : identifier_patterns())
        for (size_t from = 0; from <= query.size();) {
            const auto span = pattern.regex->find_span(query, from);
            if (!span)
                break;
            const std::string_view match = query.substr(span->first, span->second - span->first);
            // An empty match moves on by one byte, or the loop would find it again for ever.
            from = span->second > span->first ? span->second : span->second + 1;
            if (match.empty())
                continue;
            if (pattern.needs_digit && !std::ranges::any_of(match, [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            terms.identifiers.push_back(text::unicode_lowercase(match));
        }
    terms.identifiers = unique(std::move(terms.identifiers));
    return terms;
}

Ranked book_rank_terms(const Book& book, std::string_view query, size_t limit)
{
    return rank_over(book, book.indexes[STEMS], query_analyze(query).stems, limit, &BookChunk::stem_count);
}

Ranked book_rank_identifiers(const Book& book, std::string_view query, size_t limit)
{
    return rank_over(book, book.indexes[IDENTS], query_analyze(query).identifiers, limit, &BookChunk::word_count);
}

std::vector<uint32_t> book_section_chunks(const Book& book, uint32_t chunk)
{
    std::vector<uint32_t> out;
    if (chunk >= book.chunks.size())
        return out;
    const BookChunk& target = book.chunks[chunk];
    // The build must match as well as the section id. The chunk asked for is part of the result.
    for (uint32_t i = 0; i < book.chunks.size(); ++i)
        if (book.chunks[i].section_id == target.section_id && book.chunks[i].build_id == target.build_id)
            out.push_back(i);
    std::ranges::stable_sort(out, {}, [&](uint32_t i) { return book.chunks[i].ordinal; });
    return out;
}

} // namespace quarnel::tools::books
