/*
 * Answers a read of one book passage by id and fits it to BOOK_ANSWER_CHARS. book_read splits the
 * id at its first colon and hands "web" ids to online_read; for other names it opens the book,
 * finds the chunk, joins the chunks the scope asks for and cuts out the part from the offset on.
 * An answer that goes on ends with the id for the next call, which carries a token online, or a
 * stamp with an offset for an opened book. BooksContextService ties reading and searching to one
 * shared context.
 */
#include "tools/books/book_tools.h"

#include "text/ascii.h"
#include "text/utf8.h"
#include "tools/books/book_online.h"
#include "tools/books/book_score.h"
#include "tools/books/text_analysis.h"

#include <algorithm>
#include <cstdint>

namespace quarnel::tools::books {

namespace {

// Caps the header line, which takes in source names and heading paths of any length.
constexpr size_t HEADER_CHARS = 1'000;

Error read_error(std::string text) { return Error::invalid(std::move(text)); }

Result<std::string> online_read(BooksContext& context, std::string_view rest, std::string_view scope)
{
    const std::vector<std::string> on = books_collect_libraries(context);
    if (std::ranges::none_of(on, [](const std::string& name) { return name.starts_with("web-"); }))
        return std::unexpected(read_error(std::string(NO_BOOK_ON)));
    std::string source(rest);
    std::optional<std::string> token;
    // Reads back the id form that the footer below writes: "abc::cont::t1" gives the source "abc"
    // and the token "t1". 8 is the length of the marker.
    if (const size_t marker = rest.find("::cont::"); marker != std::string_view::npos) {
        source = rest.substr(0, marker);
        token = std::string(rest.substr(marker + 8));
    }
    const std::string endpoint = QUARNEL_TRY(books_online_endpoint(context));
    const OnlineRead read = QUARNEL_TRY(pendrax_read_source(endpoint, source, scope, token));
    std::string header = "web:" + source + " · " + std::string(scope);
    if (!read.header.empty())
        header += " › " + read.header;
    header = first_chars(header, HEADER_CHARS) + "\n";
    std::string footer;
    if (read.token)
        footer = "\n[goes on: book_read id `web:" + source + "::cont::" + *read.token + "` scope " + std::string(scope) + "]";
    // Header and footer are counted first and the body gets what is left, so the id for going on
    // is not cut off. The comparison keeps the unsigned subtraction from wrapping, and at least
    // one character remains.
    const size_t used = char_count(header) + char_count(footer);
    const size_t budget = BOOK_ANSWER_CHARS > used ? std::max<size_t>(BOOK_ANSWER_CHARS - used, 1) : 1;
    std::string body = read.body;
    if (char_count(body) > budget)
        body = first_chars(body, budget) + "\n[cut here: read a narrower scope]";
    return header + body + footer;
}

} // namespace

Result<std::string> book_read(BooksContext& context, std::string_view id, std::string_view scope, uint64_t offset)
{
    // Only the first colon splits, so a source id may hold colons itself.
    const size_t colon = id.find(':');
    if (colon == std::string_view::npos)
        return std::unexpected(read_error("an id is `book:source_id`, as book_search gives it"));
    const std::string book_name(id.substr(0, colon));
    const std::string_view rest = id.substr(colon + 1);
    if (book_name == "web")
        return online_read(context, rest, scope);

    // Tested before the book is opened, so knowing an id is not enough to read a book that is off
    // for the project.
    const std::vector<std::string> on = books_collect_libraries(context);
    if (std::ranges::find(on, book_name) == on.end())
        return std::unexpected(read_error("`" + book_name + "` is not on for this project"));
    const std::shared_ptr<const OpenedLibrary> book = QUARNEL_TRY(book_open(context, book_name));

    std::optional<uint32_t> target;
    std::string source(rest);
    // The whole rest is tried as a source id first, so an id that contains an @ of its own is
    // still found.
    for (uint32_t i = 0; i < book->chunks.size() && !target; ++i)
        if (book->chunks[i].source_id == rest)
            target = i;
    const std::string stamp = book_stamp(book->fingerprint);
    if (!target) {
        // Only now may the last @ part a source id from a stamp, as the continuation line writes
        // it. If what follows does not look like a stamp, the id is simply unknown.
        const size_t at = rest.rfind('@');
        if (at == std::string_view::npos || !is_book_stamp(rest.substr(at + 1)))
            return std::unexpected(read_error("no `" + std::string(rest) + "` in `" + book_name +
                                              "` (the book may have changed: search again)"));
        source = rest.substr(0, at);
        // An offset counts characters in the text as it was. With another fingerprint it could
        // point anywhere, so the reader is told to start again.
        if (!text::ascii_equal_nocase(rest.substr(at + 1), stamp))
            return std::unexpected(read_error("`" + book_name + "` changed since this read began: book_read `" +
                                              book_name + ":" + source + "` again from the start"));
        for (uint32_t i = 0; i < book->chunks.size() && !target; ++i)
            if (book->chunks[i].source_id == source)
                target = i;
        if (!target)
            return std::unexpected(read_error("no `" + source + "` in `" + book_name + "`"));
    }

    const ChunkEntry& chunk = book->chunks[*target];
    std::vector<uint32_t> chosen;
    if (scope.empty() || scope == "chunk") {
        chosen = {*target};
    } else if (scope == "section") {
        // Chunks without a section all share the empty id and would be gathered as if they were
        // one section, so such a chunk is given alone.
        chosen = chunk.section_id.empty() ? std::vector<uint32_t>{*target} : section_chunks(book->chunks, *target);
    } else if (scope == "neighbors" || scope == "neighbours") {
        // The ordinals come from the library: the first and last of int64 have one neighbour only.
        const int64_t low = chunk.ordinal == INT64_MIN ? INT64_MIN : chunk.ordinal - 1;
        const int64_t high = chunk.ordinal == INT64_MAX ? INT64_MAX : chunk.ordinal + 1;
        // Neighbours are found by ordinal within the same build, not by place in the list: ordinal
        // 7 takes 6 to 8, itself included.
        for (uint32_t i = 0; i < book->chunks.size(); ++i) {
            const ChunkEntry& other = book->chunks[i];
            if (other.build_id == chunk.build_id && other.ordinal >= low && other.ordinal <= high)
                chosen.push_back(i);
        }
        std::ranges::stable_sort(chosen, {}, [&](uint32_t i) { return book->chunks[i].ordinal; });
    } else {
        return std::unexpected(read_error("scope `" + std::string(scope) + "`: chunk, neighbors or section"));
    }

    std::string text;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const std::string piece = QUARNEL_TRY(book_chunk_text(*book, chosen[i]));
        // The blank line between pieces counts in the total and in offsets, so it must stay the
        // same from one call to the next.
        text += (i ? "\n\n" : "") + piece;
    }
    const size_t total = char_count(text);
    std::string header = book_name + ":" + source + " · " + book->name + " · " + std::string(scope);
    if (!chunk.heading_path.empty())
        header += " · " + chunk.heading_path;
    header = first_chars(header, HEADER_CHARS) + "\n";
    // source has no stamp at this point, so the id written here carries exactly one, however often
    // the read is continued.
    auto continuation = [&](size_t end) {
        return "\n[" + std::to_string(end) + " of " + std::to_string(total) + " characters: book_read id `" + book_name +
               ":" + source + "@" + stamp + "` scope " + std::string(scope) + " offset " + std::to_string(end) +
               " goes on]";
    };
    // The line is measured with the total as its end. A real end is never larger and has no more
    // digits, so the space kept is enough.
    const size_t used = char_count(header) + char_count(continuation(total));
    const size_t budget = BOOK_ANSWER_CHARS > used ? std::max<size_t>(BOOK_ANSWER_CHARS - used, 1) : 1;
    // Offsets and budget count characters, while substr needs bytes; char_offset converts, so no
    // cut falls inside a UTF-8 sequence.
    const size_t start = char_offset(text, offset);
    const std::string_view after = std::string_view(text).substr(start);
    const size_t piece_end = char_offset(after, budget);
    const std::string_view piece = after.substr(0, piece_end);
    std::string answer = header + std::string(piece);
    // The last part gets no such line, which tells the reader it is complete. From offset 2000, a
    // piece of 5000 characters names 7000 as the next offset.
    if (piece_end < after.size()) {
        const uint64_t first = std::min<uint64_t>(offset, total);
        answer += continuation(size_t(first + char_count(piece)));
    }
    return answer;
}

namespace {

class BooksContextService final : public BooksService {
public:
    explicit BooksContextService(std::shared_ptr<BooksContext> context) : m_context(std::move(context)) {}
    Result<std::string> read(std::string_view id, std::string_view scope, uint64_t offset) override
    {
        return book_read(*m_context, id, scope, offset);
    }
    Result<std::string> search(const std::vector<std::string>& queries, const std::vector<std::string>& books,
                               uint32_t top_k) override
    {
        return book_search(*m_context, queries, books, top_k);
    }

private:
    // Shared ownership keeps the context alive for as long as the service is in use.
    std::shared_ptr<BooksContext> m_context;
};

} // namespace

std::shared_ptr<BooksService> books_service_new(std::shared_ptr<BooksContext> context)
{
    return std::make_shared<BooksContextService>(std::move(context));
}

} // namespace quarnel::tools::books
