/*
 * Ranks the chunks of one opened library for a query in two ways. text_retriever scores stemmed
 * words, first asking for all the terms and then topping a short list up with hits on the rare
 * ones; identifier_retriever merges scores for identifiers with scores for plain words. On the
 * identifier side the query goes through normalize_search_text, which brings variants of case,
 * dash and spacing to one form. Both pass their term lists to score_terms and cut the result with
 * top_scored_chunks, and they keep no state between calls.
 */
#include "tools/books/book_retrievers.h"

#include "platform/regex.h"
#include "text/char_class.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/books/text_analysis.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace quarnel::tools::books {

namespace {

constexpr size_t SEARCH_TEXT_CHARS = 200;
// Relaxed hits rank below every hit that holds all the terms.
constexpr double RELAXED_PENALTY = 1'000'000.0;

// The soft hyphen (U+00AD) and the minus sign (U+2212) count besides U+2010 to U+2015; the ASCII
// hyphen is the target form and needs no entry.
bool is_dash(char32_t c) { return (c >= 0x2010 && c <= 0x2015) || c == 0x00AD || c == 0x2212; }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// At least two characters, not only digits, and one letter or digit to search for.
bool identifier_kept(std::string_view t)
{
    // Length is counted in decoded characters, not bytes: "v2" passes, "42" has no non-digit, "--"
    // has nothing to search for, and a single two-byte letter is still too short.
    size_t chars = 0;
    bool non_digit = false, searchable = false;
    for (size_t at = 0; at < t.size();) {
        const text::Utf8Step step = text::utf8_decode_at(t, at);
        at += step.length;
        ++chars;
        const char32_t c = step.code_point;
        non_digit = non_digit || !is_ascii_digit(c);
        const bool ascii_alnum = c < 0x80 && (is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        searchable = searchable || ascii_alnum || (c > 0xA9 && text::unicode_is_alphanumeric(c));
    }
    return chars >= 2 && non_digit && searchable;
}

} // namespace

// Walks the text character by character and holds a run of white space back as a flag, so the one
// space that replaces it is written when a further character turns up.
std::string normalize_search_text(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    std::string out;
    bool space_pending = false;
    size_t chars = 0;
    for (size_t at = 0; at < trimmed.size() && chars < SEARCH_TEXT_CHARS;) {
        const text::Utf8Step step = text::utf8_decode_at(trimmed, at);
        const std::string_view raw = trimmed.substr(at, step.length);
        at += step.length;
        char32_t c = step.code_point;
        if (step.valid && text::is_unicode_white_space(c)) {
            space_pending = true;
            continue;
        }
        // The joining space counts toward the cut as well, hence the second check of the limit
        // before the character itself is handled.
        if (space_pending && !out.empty()) {
            out += ' ';
            ++chars;
            if (chars >= SEARCH_TEXT_CHARS)
                break;
        }
        space_pending = false;
        if (step.valid && is_dash(c))
            c = U'-';
        else if (step.valid && (c == 0x401 || c == 0x451))
            c = 0x435;
        // A replaced character is already in its final form, and an invalid sequence has no bytes
        // worth lower-casing, so both are written from the code point.
        std::string lowered;
        if (!step.valid || c != step.code_point)
            text::utf8_push(lowered, c);
        else
            lowered = text::unicode_lowercase(raw);
        // A full mapping may give several characters; each counts toward the cut.
        for (size_t l = 0; l < lowered.size() && chars < SEARCH_TEXT_CHARS; ++chars) {
            const size_t length = text::utf8_decode_at(lowered, l).length;
            out.append(lowered, l, length);
            l += length;
        }
    }
    return out;
}

// Runs each pattern over the whole query, so overlapping finds of different patterns are all
// collected; the duplicate test works on the normalised form, which makes "Foo_Bar" and "foo_bar"
// one identifier.
std::vector<std::string> query_identifiers(std::string_view query)
{
    std::vector<std::string> ids;
    for (const IdentifierPattern& pattern : identifier_patterns())
        for (size_t from = 0; from <= query.size();) {
            const auto span = pattern.regex->find_span(query, from);
            if (!span)
                break;
            // An empty match must still move the start on by one, or the same place would match
            // for ever.
            from = span->second > span->first ? span->second : span->second + 1;
            const std::string_view match = query.substr(span->first, span->second - span->first);
            if (match.empty())
                continue;
            if (pattern.needs_digit && std::ranges::none_of(match, text::is_ascii_digit))
                continue;
            std::string t = normalize_search_text(match);
            if (identifier_kept(t) && std::ranges::find(ids, t) == ids.end())
                ids.push_back(std::move(t));
        }
    return ids;
}

// The strict pass needs every term in a chunk. When it finds fewer than `limit` chunks and there
// was more than one term, a second pass accepts any of the anchor terms and fills the remaining
// places.
std::vector<ScoredChunk> text_retriever(const OpenedLibrary& library, std::string_view query, size_t limit)
{
    std::vector<std::string> terms;
    book_text_terms(query, StopWords::Drop, terms);
    dedupe_terms(terms);
    if (terms.empty())
        return {};
    const BookTermIndex& index = library.indexes[STEMS];
    const size_t n = library.chunks.size();
    std::vector<ScoredChunk> hits = top_scored_chunks(
        score_terms(n, index, terms, RequireAll::Yes, library.chunks, ChunkLength::Terms), limit);
    if (hits.size() >= limit || terms.size() <= 1)
        return hits;
    const std::vector<std::string> anchors = select_anchor_terms(index, n, terms);
    if (anchors.empty())
        return hits;
    // The relaxed pass may find the strict hits again, so it asks for that many more: with limit
    // 100 and 30 strict hits it takes up to 130, of which at most 30 are repeats.
    const size_t strict = hits.size();
    const std::vector<ScoredChunk> extra = top_scored_chunks(
        score_terms(n, index, anchors, RequireAll::No, library.chunks, ChunkLength::Terms), strict + limit);
    std::unordered_set<uint32_t> taken;
    for (const ScoredChunk& hit : hits)
        taken.insert(hit.chunk);
    for (const ScoredChunk& hit : extra) {
        if (hits.size() - strict >= limit - strict)
            break;
        if (taken.contains(hit.chunk))
            continue;
        // Taking the same amount from each relaxed score keeps their order among themselves and
        // still holds when a caller merges the lists of several libraries by score.
        hits.push_back({hit.score - RELAXED_PENALTY, hit.chunk});
    }
    return hits;
}

// Identifiers are first thinned to the rare ones and any one of them is enough for a hit, while
// the plain words must all occur. Either list may be empty; the other then decides alone.
std::vector<ScoredChunk> identifier_retriever(const OpenedLibrary& library, std::string_view query, size_t limit)
{
    const size_t n = library.chunks.size();
    const BookTermIndex& idents = library.indexes[IDENTS];
    const std::vector<std::string> ids = select_anchor_terms(idents, n, query_identifiers(query));
    std::vector<std::string> words;
    book_text_words(normalize_search_text(query), words);
    dedupe_terms(words);

    ChunkScoreMap scores;
    if (!ids.empty())
        scores = score_terms(n, idents, ids, RequireAll::No, library.chunks, ChunkLength::Idents);
    if (!words.empty())
        for (const auto& [chunk, s] :
             score_terms(n, library.indexes[WORDS], words, RequireAll::Yes, library.chunks, ChunkLength::Idents)) {
            // A chunk found both ways keeps the greater score, not the sum. The NaN test is needed
            // because a comparison with NaN is false, which would leave it in place.
            auto [it, fresh] = scores.try_emplace(chunk, s);
            if (!fresh && (s > it->second || std::isnan(it->second)))
                it->second = s;
        }
    std::vector<ScoredChunk> hits = top_scored_chunks(scores, limit);
    if (ids.empty())
        return hits;

    // Hits that hold one of the longest identifiers (contained in no other) come first.
    std::vector<const std::string*> longest;
    // With "store.open_file" and "open_file" both present, just the first is kept here, since the
    // second is contained in it.
    for (const std::string& id : ids)
        if (std::ranges::none_of(ids, [&](const std::string& other) {
                return other != id && other.find(id) != std::string::npos;
            }))
            longest.push_back(&id);
    if (longest.size() == ids.size())
        return hits;
    std::unordered_set<uint32_t> preferred;
    for (const std::string* id : longest)
        if (const TermEntry* entry = idents.find(*id))
            for (const BookPosting& posting : term_postings(idents, *entry))
                preferred.insert(posting.chunk);
    // Stable, so score order survives inside both groups; it runs after the cut and therefore
    // moves hits without adding or dropping one.
    std::ranges::stable_partition(hits, [&](const ScoredChunk& hit) { return preferred.contains(hit.chunk); });
    return hits;
}

} // namespace quarnel::tools::books
