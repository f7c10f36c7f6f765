// tools/books/book_retrievers.h: the two retrievers the local book search asks for every query and
// library: stemmed words against the terms index, and identifiers (dotted, snake_case, CamelCase,
// acronyms, words with digits) against the idents index with the plain words against the words
// index; and the clean-up of search text they share. Re-entrant, read-only; any thread.
#pragma once

#include "tools/books/book_score.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::books {

// Trimmed, runs of white space made one space, dashes made "-", Ё/ё made е, lower-cased, and cut
// to 200 characters.
std::string normalize_search_text(std::string_view text);

// The normalised identifiers of a query, distinct, in the order the patterns find them.
std::vector<std::string> query_identifiers(std::string_view query);

// Both take the library, the query and the most hits to return, best first; the table of the
// local search holds either.
std::vector<ScoredChunk> text_retriever(const OpenedLibrary& library, std::string_view query, size_t limit);
std::vector<ScoredChunk> identifier_retriever(const OpenedLibrary& library, std::string_view query, size_t limit);

using BookRetriever = std::vector<ScoredChunk> (*)(const OpenedLibrary&, std::string_view, size_t);

} // namespace quarnel::tools::books
