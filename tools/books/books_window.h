// tools/books/books_window.h: what the terminal UI's books window and /books do with the books:
// list the shelf's books and the online libraries, turn books on or off for the current project,
// set or clear the shelf. Each operation blocks on files, the books.toml lock or the network, so
// the UI calls them from a worker thread; the context's lock guards its cached configuration.
#pragma once

#include "platform/error.h"
#include "tools/books/book_online.h"
#include "tools/books/books_context.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::books {

// The online library's display name and the site its rows name.
inline constexpr std::string_view ONLINE_LIBRARY_NAME = "pendrax";

// One library the person can turn on: a book's directory name on the shelf, or "web-" and an
// online library's id. `state` belongs to the books window and is delivered cleared.
struct LibraryRow {
    std::string name;
    std::string title;
    std::string source; // "shelf", or the online library's group and site
    uint8_t state = 0;
    bool operator==(const LibraryRow&) const = default;
};

struct LibraryListing {
    std::vector<LibraryRow> rows;
    std::vector<std::string> on; // the books on for the current project
    bool operator==(const LibraryListing&) const = default;
};

std::string_view online_library_name();

// The shelf's rows go to `progress` (on the calling thread) before the online list is asked for;
// fails only when both the shelf and the online list fail.
Result<LibraryListing> libraries_list_with_progress(BooksContext& context,
                                                    const std::function<void(const LibraryListing&)>& progress);

// Turns exactly these books on for the current project (none: all off) and starts preparing them;
// answers the note for the model.
Result<std::string> set_books_on(const std::shared_ptr<BooksContext>& context, const std::vector<std::string>& names);

// Sets the shelf to the trimmed text, or clears it for "" and "off"; the line for the person, or
// the failure.
Result<std::string> shelf_change(BooksContext& context, std::string_view text);
std::string shelf_text(BooksContext& context);

// Shelf rows first, then by source, by lower-cased title, and by place in the list.
void library_rows_sort(std::vector<LibraryRow>& rows);
// One line of web-libraries.tsv: id, slug, group, name; tabs and line breaks inside made spaces.
std::string web_libraries_line(const OnlineLibrary& library);
// The entries under the top-level "libraries" array, in order; those without a string id are left out.
std::vector<OnlineLibrary> online_libraries_read(const OnlineJson& answer);

} // namespace quarnel::tools::books
