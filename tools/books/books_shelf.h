// tools/books/books_shelf.h: the shelf side of the books: books.toml written whole from its
// configuration, the shelf changed under the file's named lock, the books on the shelf listed, and
// the upkeep run after a project's books change (its books opened ahead, stale index files swept).
// Any thread: the context's lock guards its configuration and its cache of opened books.
#pragma once

#include "platform/error.h"
#include "tools/books/books_context.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools::books {

inline constexpr uint64_t BOOKS_TOML_LOCK_WAIT_SECONDS = 10;

struct ShelfBook {
    std::string name;
    std::filesystem::path dir;
    bool operator==(const ShelfBook&) const = default;
};

// The whole text of books.toml for the configuration.
std::string books_toml_write(const BooksConfig& config);

// Makes `shelf` (an existing directory) the shelf, or clears it; books.toml is rewritten under its
// lock and the opened books are dropped. One line of error text on failure, nothing changed.
std::optional<std::string> books_shelf_set(BooksContext& context, const std::optional<std::filesystem::path>& shelf);

// The books on the shelf in force, in directory order: "no shelf is set", or the shelf's path and
// the error when it cannot be read.
Result<std::vector<ShelfBook>> books_shelf_list(BooksContext& context);

// A leftover of an index build: the name ends in ".tmp" and decimal digits (possibly none), or in
// the build's own ".tmp{pid}-{counter}".
bool book_index_temp_name(std::string_view name);

// Opens the project's books (not the "web-" ones) into the cache, then removes index files of
// books no longer on the shelf and build leftovers older than an hour. Reports nothing.
void books_upkeep(BooksContext& context);
// Runs the upkeep on a detached thread of its own that holds the context until it ends.
Result<void> books_upkeep_start(std::shared_ptr<BooksContext> context);

} // namespace quarnel::tools::books
