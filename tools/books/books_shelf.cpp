// tools/books/books_shelf.cpp: books.toml's writer, the shelf change, the shelf listing and the
// upkeep.
#include "tools/books/books_shelf.h"

#include "agent/permissions/rules/rules_writer.h"
#include "platform/thread_start.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/char_class.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quarnel::tools::books {

namespace fs = std::filesystem;

namespace {

constexpr size_t SHELF_TOML_MAX = 1 << 20;
constexpr std::chrono::hours TEMP_STALE_AFTER{1};
// Shelves and index folders are walked with a bound: a folder this large is not a shelf.
constexpr size_t SHELF_ENTRIES_MAX = 100'000;

// The value is quoted but the key is written bare, so callers pass only fixed, plain key words
// such as "shelf" or "path".
std::string toml_key_line(std::string_view key, std::string_view value)
{
    return std::string(key) + " = " + agent::toml_quote_string(value) + "\n";
}

std::string shelf_error_line(const fs::path& path, const std::error_code& error)
{
    return path.string() + ": " + error.message();
}

// Every check uses the non-throwing form, and an entry that cannot be examined counts as no book.
// The name must pass book_name_valid because it later names the book's index file and becomes one
// word in the space-separated "books" value of books.toml.
bool is_shelf_book(const fs::directory_entry& entry)
{
    std::error_code error;
    if (!entry.is_directory(error) || error)
        return false;
    const std::string name = entry.path().filename().string();
    if (!text::utf8_is_valid(name) || !book_name_valid(name))
        return false;
    // The status follows links, so a library.sqlite linked to a file elsewhere counts, while a
    // missing one, a dangling link or a directory does not.
    const fs::file_status library = fs::status(entry.path() / "library.sqlite", error);
    return !error && fs::exists(library) && !fs::is_directory(library);
}

} // namespace

std::string books_toml_write(const BooksConfig& config)
{
    std::string out = "# pendrax's shelf and the books on, per project (F3 \xE2\x86\x92 Books, /books).\n"
                      "# Written by quarnel.\n";
    // A path that is not valid UTF-8 is left out, because a TOML document must be UTF-8 text.
    if (config.shelf && text::utf8_is_valid(*config.shelf))
        out += toml_key_line("shelf", *config.shelf);
    if (config.online)
        out += toml_key_line("online", *config.online);
    for (const BooksProject& project : config.projects) {
        out += "\n[[project]]\n";
        out += toml_key_line("path", project.path);
        // Every value is quoted whole: a name holding a quote or a line break stays one value
        // and can never add a key of its own.
        out += toml_key_line("server", project.server);
        std::string books;
        // Names are joined by one space: "a" and "b-2" give "a b-2". A valid book name holds no
        // space, so the names stay separable.
        for (const std::string& book : project.books)
            books += (books.empty() ? "" : " ") + book;
        out += toml_key_line("books", books);
    }
    return out;
}

// Answers nullopt on success and the error text otherwise. The context's lock is taken only in two
// short scopes, so other threads are not held up by it while this one waits for the file lock or
// the disk.
std::optional<std::string> books_shelf_set(BooksContext& context, const std::optional<fs::path>& shelf)
{
    std::error_code error;
    if (shelf && !fs::is_directory(*shelf, error))
        return state::translate_filled("{}: no such directory", {shelf->string()});
    {
        // The books open again from the new shelf.
        std::lock_guard guard(context.lock);
        context.book_cache.clear();
    }
    const fs::path& path = context.books_toml;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::create_directories(dir, error);
    if (error)
        return shelf_error_line(dir, error);
    // Held until the function returns, so the read, the change and the write below are one step
    // for everyone who takes the same named lock.
    Result<state::FileLock> lock = state::data_lock_acquire(dir, "books.toml", BOOKS_TOML_LOCK_WAIT_SECONDS);
    if (!lock)
        return path.string() + ": " + lock.error().message();
    BooksConfig config;
    // The file is read again instead of using config_cache, so projects and the online address
    // saved by another process survive the rewrite. A missing file means starting from an empty
    // configuration; any other failure returns before the write, which would otherwise replace
    // settings that could not be read.
    Result<std::string> text = state::read_text_file(path.string(), SHELF_TOML_MAX);
    if (text)
        config = books_config_parse(*text);
    else if (text.error().kind() != ErrorKind::NotFound)
        return text.error().message(); // already "{path}: {what is wrong}"
    config.shelf = shelf ? std::optional<std::string>(shelf->string()) : std::nullopt;
    if (Result<void> written = state::write_file_atomic(path, books_toml_write(config)); !written)
        return path.string() + ": " + written.error().message();
    // The cache takes the new configuration only after the write succeeded, so a failed write
    // leaves the cached one as it was.
    std::lock_guard guard(context.lock);
    context.config_cache = std::move(config);
    return std::nullopt;
}

Result<std::vector<ShelfBook>> books_shelf_list(BooksContext& context)
{
    const BooksConfig config = books_config_load(context);
    // The shelf in force: the configured one, else the default folder when it is there.
    std::error_code error;
    const fs::path shelf = config.shelf ? fs::path(*config.shelf) : context.default_shelf;
    // Only the default folder is tested here: its absence means that no shelf is set. A configured
    // shelf that is gone gets past this test and is reported by the directory walk below, with its
    // path and the system's message.
    if (!config.shelf && (context.default_shelf.empty() || !fs::is_directory(shelf, error)))
        return std::unexpected(Error::invalid("no shelf is set"));
    fs::directory_iterator it(shelf, error);
    if (error)
        return std::unexpected(Error(ErrorKind::Io, shelf_error_line(shelf, error)));
    std::vector<ShelfBook> books;
    size_t seen = 0;
    for (; it != fs::directory_iterator() && seen < SHELF_ENTRIES_MAX; it.increment(error), ++seen) {
        if (error)
            break;
        if (is_shelf_book(*it))
            books.push_back({it->path().filename().string(), it->path()});
    }
    return books;
}

bool book_index_temp_name(std::string_view name)
{
    // The last ".tmp" counts, so a book called "my.tmp" does not make "my.tmp.book" a leftover:
    // the tail is ".book", which is not digits.
    const size_t at = name.rfind(".tmp");
    if (at == std::string_view::npos)
        return false;
    // ".tmp" and digits, or the build's own "tmp{pid}-{counter}" with both numbers present.
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), text::is_ascii_digit);
    };
    const std::string_view tail = name.substr(at + 4);
    const size_t dash = tail.find('-');
    if (dash == std::string_view::npos)
        return digits(tail);
    // For "x.tmp41-7" the tail is "41-7" and both sides are digits, so it matches. "x.tmp-7" and
    // "x.tmp41-" each lack a number and fail, and "x.tmp1-2-3" fails because the part after the
    // first dash is "2-3".
    return dash != 0 && dash + 1 < tail.size() && digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

void books_upkeep(BooksContext& context)
{
    // Names starting with "web-" stand for online libraries and have no directory on the shelf to
    // open. A book that fails to open is passed over and does not stop the others.
    for (const std::string& name : books_collect_libraries(context))
        if (!name.starts_with("web-"))
            (void)book_open(context, name);
    Result<std::vector<ShelfBook>> listed = books_shelf_list(context);
    // Without a listing the sweep must not run: the keep list would be empty and every ".book"
    // file would be removed.
    if (!listed)
        return;
    std::vector<fs::path> keep;
    // Covers every listed book, not just those the current project has on, so indexes used by
    // other projects are kept.
    for (const ShelfBook& book : *listed)
        keep.push_back(book_index_path(context.cache_dir, book.name));
    // Taken from the file clock so that it compares directly with last_write_time. The margin
    // spares temporary files that a build in another thread or process may still be writing.
    const auto threshold = fs::file_time_type::clock::now() - TEMP_STALE_AFTER;
    std::error_code error;
    fs::directory_iterator it(context.cache_dir, error);
    if (error)
        return;
    // Paths are collected first and removed after the walk, since it is unspecified whether a
    // directory iterator notices entries deleted while it runs.
    std::vector<fs::path> remove;
    size_t seen = 0;
    for (; it != fs::directory_iterator() && seen < SHELF_ENTRIES_MAX; it.increment(error), ++seen) {
        if (error)
            break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // A name that is neither a build leftover nor a ".book" file, such as the stored list of
        // online libraries, matches no branch and stays. A leftover whose age cannot be read also
        // stays.
        if (book_index_temp_name(name)) {
            std::error_code time_error;
            const fs::file_time_type written = fs::last_write_time(path, time_error);
            if (!time_error && written < threshold)
                remove.push_back(path);
        } else if (name.ends_with(".book")) {
            // Compared component by component, as the index paths are made the same way.
            if (std::none_of(keep.begin(), keep.end(), [&](const fs::path& kept) { return kept == path; }))
                remove.push_back(path);
        }
    }
    for (const fs::path& path : remove) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

Result<void> books_upkeep_start(std::shared_ptr<BooksContext> context)
{
    return platform::thread_start_detached("quarnel-books-up", platform::BACKGROUND_THREAD_STACK,
                                           [context = std::move(context)] { books_upkeep(*context); });
}

} // namespace quarnel::tools::books
