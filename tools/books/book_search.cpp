/*
 * Answers a search over the books a project has on and formats the hits as one text of bounded
 * length. book_search splits the selected names into local books and online libraries, opens the
 * local ones, and fuses the rankings of both retrievers for each phrasing. The fused list is then
 * cleared of repeats, limited per document and given passage texts. Online hits follow the local
 * ones in the same numbered list, and the last step fits the blocks into the space left beside the
 * footer.
 */
#include "tools/books/book_tools.h"

#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/books/book_online.h"
#include "tools/books/book_retrievers.h"
#include "tools/books/text_analysis.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>

namespace quarnel::tools::books {

namespace {

// Used twice: as the most hits a retriever returns per book, and as the depth to which the list
// merged over all books is counted.
constexpr size_t RANKER_LIMIT = 100;
// Flattens the gap between neighbouring ranks: first place at weight 1 gives 1/61, second 1/62.
constexpr double RRF_OFFSET = 60.0;
constexpr size_t CANDIDATES_KEPT = 20;
constexpr size_t HITS_PER_DOCUMENT = 3;
constexpr size_t SECTION_CHARS = 6'000;
constexpr size_t LONE_CHUNK_CHARS = 800;
constexpr size_t SOURCES_CHARS = 600;
constexpr std::string_view FOOTER_LINE = "book_read {id} reads a hit with its neighbours or its whole section.";

// The retrievers and their weights in the rank fusion.
struct RetrieverRow {
    BookRetriever retriever;
    double weight;
};
// At 1.5 an identifier hit outweighs the top text hit down to place 31, where 1.5/91 is still more
// than 1/61; a chunk found by both retrievers gets the sum.
constexpr RetrieverRow RETRIEVERS[] = {{text_retriever, 1.0}, {identifier_retriever, 1.5}};

// `book` is an index into the list of opened libraries, not into the names selected.
struct LocalHit {
    uint32_t book;
    uint32_t chunk;
    std::string body;
};

std::string chunk_text_or_empty(const OpenedLibrary& book, uint32_t chunk) { return book_chunk_text(book, chunk).value_or(""); }

// Returns the whole section when it fits; otherwise grows a window around the hit by whole chunks,
// trying one after it and one before it in each round, until neither side fits.
std::string section_body(const OpenedLibrary& book, uint32_t chunk)
{
    const std::vector<uint32_t> section = section_chunks(book.chunks, chunk);
    std::vector<std::string> texts;
    size_t total = 0;
    for (uint32_t c : section) {
        texts.push_back(chunk_text_or_empty(book, c));
        // The 2 stands for the blank line between chunks. It is counted once too often, as n
        // chunks have n - 1 gaps, which is why the test below allows SECTION_CHARS + 2.
        total += char_count(texts.back()) + 2;
    }
    auto join = [&](size_t from, size_t to) {
        std::string out;
        for (size_t i = from; i < to; ++i)
            out += (i > from ? "\n\n" : "") + texts[i];
        return out;
    };
    if (total <= SECTION_CHARS + 2)
        return join(0, texts.size());
    size_t place = 0;
    if (auto it = std::ranges::find(section, chunk); it != section.end())
        place = size_t(it - section.begin());
    // The window starts with the hit's own chunk whatever its length, so a hit longer than the
    // limit is still returned in full.
    size_t first = place, last = place + 1;
    size_t length = char_count(texts[place]);
    for (;;) {
        // One side may stop while the other goes on. The length never shrinks, so a neighbour that
        // did not fit once will not fit in a later round.
        bool after = false, before = false;
        if (last < texts.size() && length + char_count(texts[last]) + 2 <= SECTION_CHARS) {
            length += char_count(texts[last]) + 2;
            ++last;
            after = true;
        }
        if (first > 0 && length + char_count(texts[first - 1]) + 2 <= SECTION_CHARS) {
            length += char_count(texts[first - 1]) + 2;
            --first;
            before = true;
        }
        if (!before && !after)
            break;
    }
    std::string body = join(first, last);
    // The ellipses show on which side the section continues; they come on top of the character
    // limit.
    if (first > 0)
        body = "…\n\n" + body;
    if (last < texts.size())
        body += "\n\n…";
    return body;
}

} // namespace

// `limit` is printed and not applied here; book_search calls this once to measure the longest note
// it may need and again for the note it writes.
std::string book_search_more_note(const std::vector<std::string>& ids, size_t limit)
{
    std::string joined;
    for (size_t i = 0; i < ids.size(); ++i)
        joined += (i ? ", " : "") + ids[i];
    return "[" + std::to_string(ids.size()) + " more hits, cut to keep the answer under " + std::to_string(limit) +
           " characters: " + joined + "]\n\n";
}

// Bad selections come back as errors, while a search without hits is an ordinary answer. Local
// results are ranked first and online ones are appended after them, so scores from the two sources
// are never compared.
Result<std::string> book_search(BooksContext& context, const std::vector<std::string>& queries,
                                const std::vector<std::string>& books, uint32_t top_k)
{
    const std::vector<std::string> on = books_collect_libraries(context);
    if (on.empty())
        return std::unexpected(Error::invalid(std::string(NO_BOOK_ON)));
    std::vector<std::string> selection;
    // The selection follows the order of the books that are on, not that of the request, and a
    // requested name that is not on is passed over as long as another one matches.
    for (const std::string& name : on)
        if (books.empty() || std::ranges::find(books, name) != books.end())
            selection.push_back(name);
    if (selection.empty()) {
        std::string joined;
        for (size_t i = 0; i < on.size(); ++i)
            joined += (i ? ", " : "") + on[i];
        return std::unexpected(Error::invalid("none of those books is on; on: " + joined));
    }
    std::vector<std::string> web, local;
    for (const std::string& name : selection)
        (name.size() >= 4 && name.starts_with("web-") ? web : local).push_back(name);

    std::vector<std::shared_ptr<const OpenedLibrary>> opened;
    std::vector<std::string> failures;
    for (const std::string& name : local) {
        Result<std::shared_ptr<const OpenedLibrary>> book = book_open(context, name);
        if (book)
            opened.push_back(std::move(*book));
        else
            failures.push_back(book.error().message());
    }
    // A book that does not open ends the search when no other local book opened; otherwise the
    // opened ones are searched.
    if (opened.empty() && !failures.empty()) {
        std::string joined;
        for (size_t i = 0; i < failures.size(); ++i)
            joined += (i ? "; " : "") + failures[i];
        return std::unexpected(Error(ErrorKind::Io, joined));
    }

    // Reciprocal-rank fusion per phrasing; a chunk keeps its best phrasing's score.
    std::vector<LocalHit> hits;
    if (!opened.empty()) {
        // Keyed by position in `opened` and chunk number, since chunk numbers repeat from one book
        // to the next.
        std::map<std::pair<uint64_t, uint32_t>, double> fused;
        for (const std::string& query : queries) {
            std::map<std::pair<uint64_t, uint32_t>, double> per_query;
            for (const RetrieverRow& row : RETRIEVERS) {
                std::vector<HitEntry> all;
                for (uint64_t b = 0; b < opened.size(); ++b)
                    for (const ScoredChunk& hit : row.retriever(*opened[b], query, RANKER_LIMIT))
                        all.push_back({hit.score, b, hit.chunk});
                // Each retriever's hits are put in one order across all books before ranks are
                // given, so a rank is a place among all books and not within one.
                std::ranges::sort(all, hit_order);
                for (size_t rank = 0; rank < all.size() && rank < RANKER_LIMIT; ++rank)
                    per_query[{all[rank].library, all[rank].chunk}] += row.weight / (double(rank) + RRF_OFFSET + 1);
            }
            for (const auto& [key, score] : per_query) {
                // The maximum is taken and not the sum, so several similar phrasings do not lift a
                // chunk above one that fits a single phrasing better.
                auto [it, fresh] = fused.try_emplace(key, score);
                if (!fresh && (std::isnan(it->second) || score > it->second))
                    it->second = score;
            }
        }
        std::vector<HitEntry> candidates;
        for (const auto& [key, score] : fused)
            candidates.push_back({score, key.first, key.second});
        std::ranges::sort(candidates, hit_order);
        // This cut comes before repeats are removed, so at most 20 local hits can result however
        // large top_k is.
        if (candidates.size() > CANDIDATES_KEPT)
            candidates.resize(CANDIDATES_KEPT);

        // A repeat is an overlapping passage of the same build of a book, or the same text anywhere.
        std::vector<HitEntry> accepted;
        std::map<std::pair<uint64_t, uint32_t>, size_t> per_document;
        for (const HitEntry& c : candidates) {
            const ChunkEntry& chunk = opened[c.library]->chunks[c.chunk];
            // Compared with accepted hits alone, which rank higher, so the best of several repeats
            // stays. Ranges are half-open: 0-100 and 100-200 do not overlap. A negative start or a
            // zero hash takes that test out of play.
            const bool duplicate = std::ranges::any_of(accepted, [&](const HitEntry& a) {
                const ChunkEntry& other = opened[a.library]->chunks[a.chunk];
                if (a.library == c.library && other.build_id == chunk.build_id && chunk.start >= 0 && other.start >= 0 &&
                    chunk.start < other.end && other.start < chunk.end)
                    return true;
                return chunk.content_hash != 0 && chunk.content_hash == other.content_hash;
            });
            if (duplicate)
                continue;
            // Document numbers belong to one book, hence the library in the key; the reference
            // lets the count be raised in place once the hit is accepted.
            size_t& count = per_document[{c.library, chunk.document}];
            if (count >= HITS_PER_DOCUMENT)
                continue;
            ++count;
            accepted.push_back(c);
        }

        std::vector<std::pair<uint64_t, std::string>> sections_shown;
        for (const HitEntry& c : accepted) {
            if (hits.size() >= top_k)
                break;
            const OpenedLibrary& book = *opened[c.library];
            const ChunkEntry& chunk = book.chunks[c.chunk];
            std::string body;
            // A hit in an article shows its section, so a second hit from that section would
            // repeat the text; it is skipped without using up one of the top_k places. Other
            // chunks show their own text, cut to 800 characters.
            if (chunk.article && !chunk.section_id.empty()) {
                const std::pair<uint64_t, std::string> key{c.library, chunk.section_id};
                if (std::ranges::find(sections_shown, key) != sections_shown.end())
                    continue;
                sections_shown.push_back(key);
                body = section_body(book, c.chunk);
            } else {
                body = chunk_text_or_empty(book, c.chunk);
                if (char_count(body) > LONE_CHUNK_CHARS)
                    body = first_chars(body, LONE_CHUNK_CHARS) + "…";
            }
            hits.push_back({uint32_t(c.library), c.chunk, std::move(body)});
        }
    }

    // The blocks: local hits, then the online library's.
    struct Block {
        std::string id;
        std::string text;
    };
    std::vector<Block> blocks;
    for (const LocalHit& hit : hits) {
        const OpenedLibrary& book = *opened[hit.book];
        const ChunkEntry& chunk = book.chunks[hit.chunk];
        // A document number beyond the table leaves this null, and the block then goes without
        // title and address.
        const BookDocument* document = chunk.document < book.documents.size() ? &book.documents[chunk.document] : nullptr;
        Block block;
        block.id = book.slug + ":" + chunk.source_id;
        block.text = "[S" + std::to_string(blocks.size() + 1) + "] " + block.id + " · " + book.name;
        if (!chunk.heading_path.empty())
            block.text += " › " + chunk.heading_path;
        else if (document && !document->title.empty())
            block.text += " › " + document->title;
        if (document && !document->source_url.empty())
            block.text += " · " + document->source_url;
        block.text += "\n" + std::string(text::trim_unicode_white_space(hit.body)) + "\n\n";
        blocks.push_back(std::move(block));
    }
    std::string prefix;
    if (!web.empty()) {
        std::vector<std::string> ids;
        // Takes off the "web-" that sorted the name into this list.
        for (const std::string& name : web)
            ids.push_back(name.substr(4));
        // Only a starting value: both branches below replace it with the endpoint's error or the
        // search result.
        Result<OnlineSearch> online = std::unexpected(Error(ErrorKind::Io, ""));
        if (Result<std::string> endpoint = books_online_endpoint(context); !endpoint)
            online = std::unexpected(endpoint.error());
        else
            online = pendrax_search(*endpoint, queries, ids, top_k);
        // On success the sources go in front of the footer. On failure the error is returned if no
        // local book was opened; if there are local hits they are kept and the error becomes a
        // one-line notice.
        if (online) {
            for (const OnlineHit& hit : online->hits) {
                Block block;
                block.id = "web:" + hit.source_id;
                block.text = "[S" + std::to_string(blocks.size() + 1) + "] " + block.id;
                if (!hit.label.empty())
                    block.text += " › " + hit.label;
                block.text += "\n" + std::string(text::trim_unicode_white_space(hit.body)) + "\n\n";
                blocks.push_back(std::move(block));
            }
            prefix = first_chars(online->sources, SOURCES_CHARS) + "\n";
        } else if (opened.empty()) {
            return std::unexpected(online.error());
        } else if (!blocks.empty()) {
            prefix = "[" + std::string(PENDRAX_SITE_NAME) + ": " + online.error().message() + "]\n";
        }
    }

    if (blocks.empty()) {
        std::string names;
        for (const auto& book : opened)
            names += (names.empty() ? "" : ", ") + book->slug;
        for (const std::string& name : web)
            names += (names.empty() ? "" : ", ") + name;
        return "nothing found in: " + names;
    }

    const std::string footer = prefix + std::string(FOOTER_LINE);
    // The footer is paid for first: its fixed line has 68 characters, so without a prefix 15,932
    // remain for the blocks and notes.
    const size_t limit = BOOK_ANSWER_CHARS - char_count(footer);
    const std::string marker = "\n[cut here: book_read " + blocks.front().id + " reads it whole]\n\n";
    std::vector<std::string> rest_ids;
    for (size_t i = 1; i < blocks.size(); ++i)
        rest_ids.push_back(blocks[i].id);
    // Names every block but the first, which makes it the longest note that can be needed;
    // reserving its length now means that any later note fits.
    const std::string more = book_search_more_note(rest_ids, limit);
    const size_t used = char_count(marker) + char_count(more);
    const size_t room = limit > used ? limit - used : 0;
    std::string answer;
    // The first block is the one that may be cut in the middle, so that an answer with hits shows
    // some text even when the best one is too long.
    if (char_count(blocks.front().text) > room) {
        answer = first_chars(blocks.front().text, room) + marker;
        if (blocks.size() > 1)
            answer += more;
    } else {
        size_t total = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const size_t length = char_count(blocks[i].text);
            // Stops at the first block that does not fit, even if a shorter one follows, so the
            // blocks shown are an unbroken start of the ranking. This cannot happen at i = 0, as
            // the first block's length was checked above.
            if (total + length > room) {
                std::vector<std::string> left;
                for (size_t j = i; j < blocks.size(); ++j)
                    left.push_back(blocks[j].id);
                answer += book_search_more_note(left, limit);
                break;
            }
            total += length;
            answer += blocks[i].text;
        }
    }
    return answer + footer;
}

} // namespace quarnel::tools::books
