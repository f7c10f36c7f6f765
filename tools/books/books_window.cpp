/*
 * Gathers the books a person can choose from, saves the choice for the current project and changes
 * the shelf. A listing collects shelf rows first, hands them to the caller early, then adds the
 * online libraries and sorts everything into one order. Saving a choice rewrites books.toml under
 * its named file lock, refreshes the context's cached configuration, and then starts the
 * background upkeep that opens the chosen books. The context also carries the flag that lets one
 * listing per session answer from the stored online list, which later serves as the fallback when
 * the online library cannot be reached.
 */
#include "tools/books/books_window.h"

#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/books/book_index.h"
#include "tools/books/books_shelf.h"
#include "tools/books/library_file.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quarnel::tools::books {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view WEB_LIBRARIES_FILE = "web-libraries.tsv";
constexpr std::chrono::seconds WEB_LIBRARIES_FRESH{86'400};
constexpr size_t BOOKS_TOML_READ_MAX = 1 << 20;

// A shelf book's title: its fresh index file's, its library's `name`, else its directory name.
std::string shelf_title(BooksContext& context, const ShelfBook& book)
{
    const fs::path library = book.dir / "library.sqlite";
    // The cheap source comes first: the title in the index file's header, asked for with the
    // library's current stamp. No stamp, no matching header or an empty title falls through to the
    // library itself.
    if (const std::optional<LibraryFingerprint> stamp = library_stamp(library))
        if (std::optional<std::string> title = book_index_cache_header(book_index_path(context.cache_dir, book.name), *stamp))
            if (!title->empty())
                return *title;
    // Opening the database is the slower way, used only when the index gave no title. Failures
    // here are not reported, because the directory name can still stand in and the book must stay
    // in the listing.
    if (Result<LibraryFile> file = library_open(library))
        if (Result<std::vector<std::pair<std::string, std::string>>> meta = library_read_meta(*file))
            for (const auto& [key, value] : *meta)
                if (key == "name" && !value.empty())
                    return value;
    return book.name;
}

std::optional<std::vector<OnlineLibrary>> cached_libraries(BooksContext& context, std::chrono::nanoseconds age)
{
    return web_libraries_read(context.cache_dir / WEB_LIBRARIES_FILE, age);
}

// The online libraries, from the day-old list on a session's first listing, else asked for.
Result<std::vector<OnlineLibrary>> online_list(BooksContext& context)
{
    // Reading and setting the flag is one atomic step, so when two threads list at once only one
    // of them sees false and may use the stored list. The flag stays set even if that listing then
    // fails, so a repeated listing asks the online library again.
    const bool listed_before = context.online_listed.exchange(true);
    if (!listed_before)
        if (std::optional<std::vector<OnlineLibrary>> fresh = cached_libraries(context, WEB_LIBRARIES_FRESH))
            return *fresh;
    const std::string endpoint = QUARNEL_TRY(books_online_endpoint(context));
    // The largest duration works as "no age limit": once a request has failed, an old list is
    // better than none.
    const auto any_age = std::chrono::nanoseconds::max();
    Result<std::string> answer = pendrax_call(endpoint, "list_libraries", "{}");
    // A failed call and an answer that is not JSON are handled alike: the stored list of whatever
    // age is returned, and the error reaches the caller only when there is no such list.
    if (!answer) {
        if (std::optional<std::vector<OnlineLibrary>> old = cached_libraries(context, any_age))
            return *old;
        return std::unexpected(answer.error());
    }
    const std::optional<OnlineJson> parsed = online_json_parse(*answer);
    if (!parsed) {
        if (std::optional<std::vector<OnlineLibrary>> old = cached_libraries(context, any_age))
            return *old;
        return std::unexpected(Error::invalid(std::string(ONLINE_LIBRARY_NAME) + ": the list of libraries is not JSON"));
    }
    std::vector<OnlineLibrary> libraries = online_libraries_read(*parsed);
    // An empty answer is returned but not stored, so it cannot overwrite the last useful list that
    // the fallbacks above depend on.
    if (!libraries.empty()) {
        // The cache only spares a request: failures to keep it are dropped.
        std::error_code ignored;
        fs::create_directories(context.cache_dir, ignored);
        std::string lines;
        for (const OnlineLibrary& library : libraries)
            lines += web_libraries_line(library);
        (void)state::write_file_atomic(context.cache_dir / WEB_LIBRARIES_FILE, lines);
    }
    return libraries;
}

std::string joined(const std::vector<std::string>& names, std::string_view separator)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : std::string(separator)) + name;
    return out;
}

} // namespace

std::string_view online_library_name() { return ONLINE_LIBRARY_NAME; }

std::string web_libraries_line(const OnlineLibrary& library)
{
    // Works on its own copy of the text, so the library is unchanged. A name "A", tab, "B" becomes
    // "A B", which keeps each line at exactly three tabs and one closing line break.
    auto field = [](std::string text) {
        std::ranges::replace_if(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
        return text;
    };
    return field(library.library_id) + "\t" + field(library.slug) + "\t" + field(library.group) + "\t" +
           field(library.name) + "\n";
}

std::vector<OnlineLibrary> online_libraries_read(const OnlineJson& answer)
{
    std::vector<OnlineLibrary> out;
    const OnlineJson* libraries = answer.member("libraries");
    // A missing "libraries" member and one that is not an array both end in an empty result, not
    // an error.
    const OnlineList* items = libraries ? std::get_if<OnlineList>(&libraries->value) : nullptr;
    if (!items)
        return out;
    size_t at = 0;
    // Each call returns the next usable library together with the position to go on from; the loop
    // must carry that position forward, and it ends when no library is returned.
    while (std::optional<std::pair<OnlineLibrary, size_t>> next = pendrax_next_library(*items, at)) {
        out.push_back(std::move(next->first));
        at = next->second;
    }
    return out;
}

// Sorts a list of positions instead of the rows, so each title is lower-cased once and not in
// every comparison. Rows titled "beta" (shelf), "Zed" (online) and "Alpha" (shelf) give the order
// 2, 0, 1, which is Alpha, beta, Zed.
void library_rows_sort(std::vector<LibraryRow>& rows)
{
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < rows.size(); ++i)
        keys.emplace_back(text::unicode_lowercase(rows[i].title), i);
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::ranges::stable_sort(order, [&](size_t a, size_t b) {
        // The shelf is tested before sources are compared as text, since a source starting with
        // "art" would otherwise sort ahead of "shelf".
        const bool shelf_a = rows[a].source == "shelf", shelf_b = rows[b].source == "shelf";
        if (shelf_a != shelf_b)
            return shelf_a;
        if (rows[a].source != rows[b].source)
            return rows[a].source < rows[b].source;
        if (keys[a].first != keys[b].first)
            return keys[a].first < keys[b].first;
        return a < b;
    });
    std::vector<LibraryRow> sorted;
    sorted.reserve(rows.size());
    // Rows are moved out only now that sorting is over, because the comparison above reads their
    // sources. Each position occurs once in the order, so no row is moved twice.
    for (size_t i : order)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

Result<LibraryListing> libraries_list_with_progress(BooksContext& context,
                                                    const std::function<void(const LibraryListing&)>& progress)
{
    LibraryListing listing;
    listing.on = books_collect_libraries(context);
    std::optional<std::string> shelf_failure;
    Result<std::vector<ShelfBook>> shelf = books_shelf_list(context);
    if (shelf) {
        for (const ShelfBook& book : *shelf)
            listing.rows.push_back({book.name, shelf_title(context, book), "shelf", 0});
        // Sorted here for the early view and again at the end, once the online rows have been
        // appended.
        library_rows_sort(listing.rows);
        if (!listing.rows.empty() && progress)
            progress(listing);
    } else {
        // Kept aside, not returned: the online libraries can still fill the listing, and this text
        // is used only if they fail too.
        shelf_failure = shelf.error().message();
    }
    Result<std::vector<OnlineLibrary>> online = online_list(context);
    if (!online && shelf_failure)
        return std::unexpected(Error(ErrorKind::Io, *shelf_failure + "; " + online.error().message() +
                                                        ": press s and give pendrax's shelf (a directory of books)"));
    if (online)
        for (const OnlineLibrary& library : *online) {
            const std::string name = "web-" + library.library_id;
            // An id with characters outside the book name rule is left out, since set_books_on
            // would refuse that name when the person picked it.
            if (!book_name_valid(name))
                continue;
            const std::string group(text::trim_unicode_white_space(library.group));
            const std::string site(PENDRAX_SITE_NAME);
            // A group "Rust" gives "Rust", a middle dot and the site name; a blank group gives the
            // site name alone. This text is also the sort key, so libraries of one group stay
            // together.
            listing.rows.push_back({name, library.name, group.empty() ? site : group + " \u00b7 " + site, 0});
        }
    library_rows_sort(listing.rows);
    return listing;
}

Result<std::string> set_books_on(const std::shared_ptr<BooksContext>& context, const std::vector<std::string>& names)
{
    // All names are checked before anything is touched, so one bad name refuses the whole choice
    // and leaves books.toml as it was.
    for (const std::string& name : names)
        if (!book_name_valid(name))
            return std::unexpected(Error::invalid("`" + name + "` is not a book's name"));
    const std::string key = books_project_key(*context);
    const fs::path& path = context->books_toml;
    const std::string shown = text::utf8_lossy(path.native());
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(Error(ErrorKind::Io, text::utf8_lossy(dir.native()) + ": " + error.message()));
    {
        // The file lock covers reading, changing and writing, so changes by other holders of it
        // are not lost. The enclosing block releases it, and the context's lock, before the upkeep
        // thread is started.
        const state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(dir, "books.toml", BOOKS_TOML_LOCK_WAIT_SECONDS));
        BooksConfig config;
        Result<std::string> text = state::read_text_file(path.string(), BOOKS_TOML_READ_MAX);
        if (text)
            config = books_config_parse(*text);
        else if (text.error().kind() != ErrorKind::NotFound)
            return std::unexpected(Error(ErrorKind::Io, text.error().message())); // already "{path}: …"
        // Every entry for this project and server goes, duplicates included, because
        // books_collect_libraries uses the first match and an older entry would win over the one
        // appended below. Other projects, and this project's entries for other servers, stay. With
        // no names nothing is appended, which is how all books are turned off.
        std::erase_if(config.projects, [&](const BooksProject& project) {
            return project.path == key && project.server == "pendrax";
        });
        if (!names.empty())
            config.projects.push_back({key, "pendrax", names});
        if (Result<void> written = state::write_file_atomic(path, books_toml_write(config)); !written)
            return std::unexpected(Error(ErrorKind::Io, shown + ": " + written.error().message()));
        // Updated while the file lock is still held, so the cached configuration follows the order
        // in which choices were written.
        std::lock_guard guard(context->lock);
        context->config_cache = std::move(config);
    }
    // The books are prepared on a thread of their own; one that cannot start leaves them to
    // open on first search.
    (void)books_upkeep_start(context);
    // The names go into the tagged note without escaping: the check at the start allows only ASCII
    // letters, digits, "-", "." and "_".
    const std::string text =
        names.empty() ? "The person turned off every book: book_search has nothing to search."
                      : "The person turned on these books (the others are off): " + joined(names, ", ") +
                            ". book_search searches them.";
    return "<note from=\"quarnel\" about=\"books\">" + text + "</note>";
}

Result<std::string> shelf_change(BooksContext& context, std::string_view text)
{
    const std::string trimmed(text::trim_unicode_white_space(text));
    // Only the exact word "off" clears the shelf; "OFF" is taken as a path. A directory really
    // called "off" can be given as "./off".
    const bool off = trimmed.empty() || trimmed == "off";
    if (std::optional<std::string> failed = books_shelf_set(context, off ? std::nullopt : std::optional(fs::path(trimmed))))
        return std::unexpected(Error(ErrorKind::Io, *failed));
    if (off)
        return "books: no shelf \u2014 the books are off";
    return state::translate_filled(
        "books: the shelf is {} \u2014 /books turns books on; a session started without a shelf gets the tools from the next one",
        {trimmed});
}

std::string shelf_text(BooksContext& context) { return text::utf8_lossy(books_shelf_dir(context).native()); }

} // namespace quarnel::tools::books
