// tools/books/library_file.h: a book's library.sqlite read by the program's own reader of the
// SQLite file format (format 3, read only, UTF-8, table b-trees, overflow pages, a write-ahead log
// in WAL mode): opening and checking the file, its log's committed pages, and the walk of one
// table's b-tree down to its leaf pages, whose rows a RowVisitor reads. A LibraryFile belongs to
// one reader thread for one read of the library; nothing is ever written.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quarnel::tools::books {

// The committed page images of a write-ahead log: page number to the offset of its newest image.
struct WalIndex {
    platform::Fd file;
    std::unordered_map<uint32_t, uint64_t> pages;
    uint32_t db_size = 0; // the database size of the last commit, in pages
};

// No log, or its index; an error for a log of another version or page size.
Result<std::optional<WalIndex>> wal_open(const std::filesystem::path& log_path, uint32_t page_size);
std::optional<uint32_t> wal_highest_page(const WalIndex& wal);

struct LibraryFile {
    platform::Fd file;
    std::string path; // as messages name it
    uint32_t page_size = 0;
    uint32_t usable_size = 0;
    std::optional<WalIndex> wal;
    uint32_t page_count = 0;
};

Result<LibraryFile> library_open(const std::filesystem::path& path);

// Exactly one page into `page` (resized to the page size): from the log when it holds the page.
Result<void> page_read(const LibraryFile& file, uint32_t number, std::string& page);
// The big-endian 32-bit value at `offset` of the page.
Result<uint32_t> page_u32_at(std::string_view page, size_t offset);

// One decoded value of a record.
struct SqlNull {};
struct SqlBlob {
    std::string_view bytes;
};
using SqlValue = std::variant<SqlNull, int64_t, double, std::string_view, SqlBlob>;

enum class WalkStep { Continue, Stop };

struct TableInfo {
    std::optional<size_t> rowid_alias;
    std::string name;
    std::vector<std::string> columns;
    uint32_t root_page = 0;
};

// The state of one walk over one table: a fresh visited set, one page buffer and one value list
// reused for every page and row.
struct TableWalk {
    explicit TableWalk(const LibraryFile& file);
    const LibraryFile& file;
    std::vector<uint64_t> visited;
    std::string page;
    std::string payload;
    std::vector<SqlValue> values;
};

// Called with each row: its rowid and the wanted columns' values (in the asked order; a column
// with no position, or past the record, is NULL). The values live until the next row.
using RowVisitor = std::function<Result<WalkStep>(int64_t rowid, std::span<const SqlValue> values)>;

// Walks the subtree of `page` (the root at depth 0), the visitor seeing every row in rowid order.
// `columns`: record positions (none: NULL); the rowid alias column reads the rowid.
Result<WalkStep> table_walk(TableWalk& walk, const TableInfo& table, std::span<const std::optional<size_t>> columns,
                            uint32_t page, uint32_t depth, const RowVisitor& visitor);

// Bounds of the reader: deeper tables and larger rows do not occur in real books.
inline constexpr uint32_t TABLE_DEPTH_MAX = 32;
inline constexpr uint64_t ROW_BYTES_MAX = 64ull << 20;

// ---- the schema and the tables of a book ----------------------------------------------------

// The table whose schema row has type "table" and this name (ASCII case ignored).
Result<TableInfo> sqlite_find_table(const LibraryFile& file, std::string_view name);
// The columns of a CREATE TABLE statement and its rowid alias.
struct TableColumns {
    std::vector<std::string> columns;
    std::optional<size_t> rowid_alias;
};
std::optional<TableColumns> table_columns_parse(std::string_view sql);
// Every row of `meta`: (key, value) texts, a value that reads as a JSON string decoded.
Result<std::vector<std::pair<std::string, std::string>>> library_read_meta(const LibraryFile& file);
// The position of each required and optional name (ASCII case ignored); a missing required one is
// "table `{}` has no `{}`: not a pendrax book".
Result<std::vector<std::optional<size_t>>> table_columns_resolve(const TableInfo& table,
                                                                 std::span<const std::string_view> required,
                                                                 std::span<const std::string_view> optional);

} // namespace quarnel::tools::books
