/*
 * Keeps what a run knows about its books: the parsed books.toml, the project's root and the
 * libraries already opened. Settings are read once and handed out as copies, and the functions
 * that choose the shelf, the project's books and the online address all work from them. book_open
 * goes from the cheapest source to the dearest: the book in memory, the index file, then a new
 * index built from the book's directory. The shared caches are touched under context.lock.
 */
#include "tools/books/books_context.h"

#include "ai/http/url_check.h"
#include "state/fs/text_file.h"
#include "state/walk/project_walker.h"
#include "text/byte_order_mark.h"
#include "text/hex.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/books/book_build.h"

#include <algorithm>

namespace quarnel::tools::books {

namespace fs = std::filesystem;

namespace {

constexpr size_t BOOKS_TOML_MAX = 1 << 20;

// A value as the writer leaves it: a TOML basic string ("..." with \" \\ \b \t \n \f \r,
// \uXXXX and \UXXXXXXXX escapes); anything else is taken as it stands. An escape that does not
// read keeps its bytes.
std::string unquoted(std::string_view value)
{
    // The length test keeps a lone quote mark from counting as both the opening and the closing
    // one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::string(value);
    const std::string_view inner = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\' || i + 1 == inner.size()) {
            out += inner[i];
            continue;
        }
        const char letter = inner[i + 1];
        // Pairs of escape letter and result. Only a find at an even place is a letter; a real tab
        // after the backslash, say, is found at an odd place and is refused.
        const std::string_view simple = "\"\"\\\\b\bt\tn\nf\fr\r";
        if (const size_t at = simple.find(letter); at != std::string_view::npos && at % 2 == 0) {
            out += simple[at + 1];
            ++i;
            continue;
        }
        const size_t digits = letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
        uint32_t code = 0;
        bool read = digits && i + 2 + digits <= inner.size();
        for (size_t d = 0; read && d < digits; ++d) {
            const int value = text::hex_digit_value(inner[i + 2 + d]);
            read = value >= 0;
            code = code * 16 + uint32_t(value < 0 ? 0 : value);
        }
        // Surrogates and values above 0x10FFFF are not characters that UTF-8 can encode, so such
        // an escape stays as written.
        if (read && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            text::utf8_push(out, char32_t(code));
            i += 1 + digits;
            continue;
        }
        // Writes just the backslash; the letter and digits after it follow as ordinary characters
        // in the next rounds.
        out += inner[i];
    }
    return out;
}

// The caller must hold context.lock, since this fills the cached root and returns a reference into
// the context. Outside a repository the working directory itself is the root.
const std::string& project_root(BooksContext& context)
{
    if (!context.project_root) {
        const std::optional<fs::path> root = state::find_repository_root(context.cwd);
        context.project_root = text::utf8_lossy((root ? *root : context.cwd).native());
    }
    return *context.project_root;
}

} // namespace

// Names become a directory below the shelf, so separators are not in the permitted set and a name
// of dots alone, such as "..", is refused; "a..b" is accepted.
bool book_name_valid(std::string_view word)
{
    return !word.empty() && word.size() <= 200 &&
           std::ranges::all_of(word, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                      c == '_';
           }) &&
           !std::ranges::all_of(word, [](char c) { return c == '.'; });
}

// Only derives paths; no file is read and no directory made until a later call needs it.
std::shared_ptr<BooksContext> books_context_new(const fs::path& config_dir, const fs::path& cwd)
{
    auto context = std::make_shared<BooksContext>();
    context->books_toml = config_dir / "books.toml";
    context->cache_dir = config_dir / "books";
    context->default_shelf = config_dir / "shelf";
    context->cwd = cwd;
    return context;
}

// Reads line by line and ignores what it does not know. Keys before the first [[project]] line are
// general settings, later ones belong to the latest project, and a line without "=" is passed
// over.
BooksConfig books_config_parse(std::string_view text)
{
    BooksConfig config;
    bool in_project = false;
    // Read with the mark, a first `shelf` or `[[project]]` line would go unseen, and a shelf
    // change would write the file without it.
    for (std::string_view line : text::split_lines_trim_cr(text::utf8_skip_byte_order_mark(text))) {
        line = text::trim_unicode_white_space(line);
        if (line.empty() || line.starts_with('#'))
            continue;
        if (line == "[[project]]") {
            config.projects.emplace_back();
            in_project = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = text::trim_unicode_white_space(line.substr(0, eq));
        const std::string value = unquoted(text::trim_unicode_white_space(line.substr(eq + 1)));
        if (!in_project) {
            if (key == "shelf" && !value.empty())
                config.shelf = value;
            else if (key == "online" && !value.empty())
                config.online = value;
            continue;
        }
        // There is a project to take here because in_project is set in the same step that adds
        // one.
        BooksProject& project = config.projects.back();
        if (key == "path") {
            project.path = value;
        } else if (key == "server") {
            project.server = value;
        } else if (key == "books") {
            // A repeated key replaces the earlier list. From "algebra ../x logic" the names
            // algebra and logic are kept, and the one with a slash is dropped without an error.
            project.books.clear();
            for (size_t pos = 0; pos < value.size();) {
                while (pos < value.size() && text::is_ascii_white_space(value[pos]))
                    ++pos;
                size_t end = pos;
                while (end < value.size() && !text::is_ascii_white_space(value[end]))
                    ++end;
                if (end > pos && book_name_valid(std::string_view(value).substr(pos, end - pos)))
                    project.books.push_back(value.substr(pos, end - pos));
                pos = end;
            }
        }
    }
    // The path is what ties an entry to a project, so an entry without one could not be matched
    // properly.
    std::erase_if(config.projects, [](const BooksProject& project) { return project.path.empty(); });
    return config;
}

// Returns a copy, so callers can go on using the settings after the lock is released.
BooksConfig books_config_load(BooksContext& context)
{
    std::lock_guard guard(context.lock);
    if (!context.config_cache) {
        Result<std::string> text = state::read_text_file(context.books_toml.string(), BOOKS_TOML_MAX);
        // A file that cannot be read or is not valid UTF-8 counts as empty settings, and that
        // result is cached too, so later calls do not try again while the cache is filled.
        context.config_cache = text && text::utf8_is_valid(*text) ? books_config_parse(*text) : BooksConfig{};
    }
    return *context.config_cache;
}

// A configured shelf is returned as it stands and is not created. The default one is created on
// demand; a failure there is ignored and shows up when a book is looked for.
fs::path books_shelf_dir(BooksContext& context)
{
    const BooksConfig config = books_config_load(context);
    if (config.shelf)
        return fs::path(*config.shelf);
    std::error_code ignored;
    fs::create_directories(context.default_shelf, ignored);
    return context.default_shelf;
}

std::string books_project_key(BooksContext& context)
{
    std::lock_guard guard(context.lock);
    return project_root(context);
}

// The path must equal the project's root as text, and the first entry that also names this server
// decides. No match gives an empty list, which book_search reports as no book being on.
std::vector<std::string> books_collect_libraries(BooksContext& context)
{
    std::string root;
    {
        // The inner scope frees the lock before books_config_load, which takes it itself.
        std::lock_guard guard(context.lock);
        root = project_root(context);
    }
    const BooksConfig config = books_config_load(context);
    for (const BooksProject& project : config.projects)
        if (project.path == root && project.server == "pendrax")
            return project.books;
    return {};
}

// The default goes through the same check as a configured address, so a plain http address is
// refused unless it is local.
Result<std::string> books_online_endpoint(BooksContext& context)
{
    const BooksConfig config = books_config_load(context);
    const std::string address = config.online.value_or(std::string(PENDRAX_DEFAULT_ENDPOINT));
    if (!ai::http::url_is_secure_or_loopback(address))
        return std::unexpected(Error::invalid(address + ": https only (or localhost)"));
    return address;
}

// The fingerprint of library.sqlite is taken first and decides whether a cached book or an index
// on disk still belongs to the library, so a changed library leads to a fresh load.
Result<std::shared_ptr<const OpenedLibrary>> book_open(BooksContext& context, std::string_view name)
{
    const fs::path book_dir = books_shelf_dir(context) / std::string(name);
    const fs::path library = book_dir / "library.sqlite";
    const std::optional<LibraryFingerprint> fingerprint = library_stamp(library);
    if (!fingerprint)
        return std::unexpected(Error(ErrorKind::NotFound, "`" + std::string(name) + "` is not on the shelf"));
    {
        // The lock covers the lookup but not the loading below, so a long index build does not
        // hold up other users of the context. Two callers may therefore load the same book at
        // once; the later one replaces the entry.
        std::lock_guard guard(context.lock);
        for (const auto& [cached_name, book] : context.book_cache)
            if (cached_name == name) {
                if (book->fingerprint == *fingerprint)
                    return book;
                break;
            }
    }
    const fs::path index = book_index_path(context.cache_dir, name);
    std::shared_ptr<const OpenedLibrary> book = QUARNEL_TRY(book_index_load(index, fingerprint));
    // Null without an error means there was no usable index for this fingerprint, so one is built
    // and loaded.
    if (!book) {
        QUARNEL_TRY(book_index_build(book_dir, index));
        book = QUARNEL_TRY(book_index_load(index, std::nullopt));
        if (!book)
            return std::unexpected(Error(ErrorKind::Io, "`" + std::string(name) + "`: its index did not open"));
    }
    std::lock_guard guard(context.lock);
    // Removing the old entry first keeps one per name. Searches that still hold the old library
    // keep it alive through their shared pointer.
    std::erase_if(context.book_cache, [&](const auto& entry) { return entry.first == name; });
    context.book_cache.emplace_back(std::string(name), book);
    return book;
}

} // namespace quarnel::tools::books
