// tools/books/books_context.h: the books a run may read: books.toml (the shelf, the online
// library's address, the books each project has on), the run's shared BooksContext with its
// caches, and the opening of a local book into a shared OpenedLibrary (from the cache, from its index file,
// or by a fresh build). Any thread: the context's one lock guards its two caches and is never held
// while an index is loaded or built.
#pragma once

#include "platform/error.h"
#include "tools/books/book_index.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::tools::books {

struct BooksProject {
    std::string path;
    std::string server = "pendrax";
    std::vector<std::string> books;
    bool operator==(const BooksProject&) const = default;
};

struct BooksConfig {
    std::vector<BooksProject> projects;
    std::optional<std::string> shelf;
    std::optional<std::string> online;
    bool operator==(const BooksConfig&) const = default;
};

// The online library's MCP endpoint when books.toml names none.
inline constexpr std::string_view PENDRAX_DEFAULT_ENDPOINT = "https://pendrax.dev/mcp";

struct BooksContext {
    std::filesystem::path books_toml;   // the configuration directory's books.toml
    std::filesystem::path cache_dir;    // its books folder: the index files
    std::filesystem::path default_shelf; // its shelf folder
    std::filesystem::path cwd;
    std::mutex lock;
    std::optional<std::string> project_root;             // found on first use
    std::vector<std::pair<std::string, std::shared_ptr<const OpenedLibrary>>> book_cache;
    std::optional<BooksConfig> config_cache;
    // Set by the session's first listing of the online libraries: only that one may answer from
    // the cached list of the last day.
    std::atomic<bool> online_listed{false};
};

// The context of a run whose configuration directory is `config_dir`.
std::shared_ptr<BooksContext> books_context_new(const std::filesystem::path& config_dir, const std::filesystem::path& cwd);

// A book's name: 1 to 200 ASCII letters, digits, "-", "." and "_", not dots alone.
bool book_name_valid(std::string_view name);

BooksConfig books_config_parse(std::string_view text);
// The cached configuration (read on the first call; a missing or unreadable file is empty).
BooksConfig books_config_load(BooksContext& context);
std::filesystem::path books_shelf_dir(BooksContext& context);
// The current project's key in books.toml: its repository root (else the working directory) as text.
std::string books_project_key(BooksContext& context);
// The books of the first project whose path is the project root, byte for byte, and whose server
// is "pendrax".
std::vector<std::string> books_collect_libraries(BooksContext& context);
// The configured online address, else the default; "{}: https only (or localhost)" otherwise.
Result<std::string> books_online_endpoint(BooksContext& context);

// The book's shared index: "`{}` is not on the shelf", "`{}`: its index did not open", or the
// loader's and the build's texts.
Result<std::shared_ptr<const OpenedLibrary>> book_open(BooksContext& context, std::string_view name);

} // namespace quarnel::tools::books
