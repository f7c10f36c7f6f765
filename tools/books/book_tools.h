// tools/books/book_tools.h: the model's book_search and book_read over the books a project has on
// (local books through their index files, online libraries through pendrax), with the rankers they
// use. Runs on the tool call's thread; loaded Books are shared read-only.
#pragma once

#include "tools/books/books_context.h"
#include "tools/dispatch/tool_services.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::tools::books {

inline constexpr size_t BOOK_ANSWER_CHARS = 16'000;
inline constexpr std::string_view NO_BOOK_ON =
    "no book is on for this project: the person turns books on in F3 → Books (or /books)";

Result<std::string> book_search(BooksContext& context, const std::vector<std::string>& queries,
                                const std::vector<std::string>& books, uint32_t top_k);
Result<std::string> book_read(BooksContext& context, std::string_view id, std::string_view scope, uint64_t offset);

std::string book_search_more_note(const std::vector<std::string>& ids, size_t limit);

// The dispatcher's books service over a run's context.
std::shared_ptr<BooksService> books_service_new(std::shared_ptr<BooksContext> context);

} // namespace quarnel::tools::books
