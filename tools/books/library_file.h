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

// No log (none, a damaged one, one without a commit), or its index; an error for a log of another
// version or page size.
Result<std::optional<WalIndex>> wal_index_open(const std::filesystem::path& log_path, uint32_t page_size);
std::optional<uint32_t> wal_max_page(const WalIndex& wal);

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
Result<void> library_read_page(const LibraryFile& file, uint32_t number, std::string& page);
// The big-endian 32-bit value at `offset` of the page.
Result<uint32_t> page_u32_read(std::string_view page, size_t offset);
// The SQLite varint at `position`, read from bytes before `limit`: its value and length (1 to 9).
Result<std::pair<uint64_t, size_t>> sqlite_varint_read(std::string_view bytes, size_t limit, size_t position);

// One decoded value of a record; text is valid UTF-8 (invalid sequences replaced).
struct SqlNull {
    bool operator==(const SqlNull&) const = default;
};
struct SqlBlob {
    std::string bytes;
    bool operator==(const SqlBlob&) const = default;
};
using SqlValue = std::variant<SqlNull, int64_t, double, std::string, SqlBlob>;

// Decimal digits of an integer, the shortest exact decimal of a real (no exponent), text as it is;
// null and blob give the empty text.
std::string sql_value_to_text(const SqlValue& value);

// A real cut toward zero, saturated to 64 bits, NaN as 0.
int64_t real_to_integer(double real);

enum class WalkStep { Continue, Stop };

// A table as a walk reads it: its name for messages, its rowid alias, and, from its schema row,
// its columns and root page.
struct TableRef {
    std::optional<size_t> rowid_alias;
    std::string name;
    std::vector<std::string> columns;
    uint32_t root_page = 0;
};

// The state of one walk over one table: a fresh visited-page set, one page buffer, one payload
// buffer and one value list reused for every page and row.
struct TableScan {
    explicit TableScan(const LibraryFile& file);
    const LibraryFile& file;
    std::vector<uint64_t> visited;
    std::string page;
    std::string payload;
    std::string overflow;
    std::vector<SqlValue> values;
};

// Wanted record positions; none reads as NULL (a column the table lacks).
using WantedColumns = std::span<const std::optional<size_t>>;

// Called with each row: its rowid and the wanted columns' values (in the asked order; a column
// with no position, or past the record, is NULL). The values live until the next row.
using RowVisitor = std::function<Result<WalkStep>(int64_t rowid, std::span<const SqlValue> values)>;

// The cells of a table leaf page lie after its pointer array, apart, and within the usable size.
Result<void> leaf_cells_check(std::string_view page, size_t header, uint32_t cells, uint32_t usable_size);
// The whole payload of one table leaf cell (its local bytes, then its overflow chain) into
// scan.payload; the overflow pages join the walk's visited set.
Result<std::string_view> cell_payload_read(TableScan& scan, std::string_view page, size_t payload_offset,
                                           uint64_t payload_size);
// Overwrites the first values (as many as the list holds) with the wanted columns of the record;
// the rowid alias reads the rowid. Serial types past the last wanted column are not read.
Result<void> record_decode(std::string_view payload, WantedColumns wanted, std::optional<size_t> rowid_alias,
                           int64_t rowid, std::vector<SqlValue>& values);

// Walks the subtree of `page` (the root at depth 0), the visitor seeing every row in rowid order.
Result<WalkStep> table_walk(TableScan& scan, const TableRef& table, WantedColumns wanted, uint32_t page,
                            uint32_t depth, const RowVisitor& visitor);

// Bounds of the reader: deeper tables and larger rows do not occur in real books.
inline constexpr uint32_t TABLE_DEPTH_MAX = 32;
inline constexpr uint64_t ROW_BYTES_MAX = 16ull << 20;

// ---- the schema and the tables of a book ----------------------------------------------------

// The schema row of a table: type "table" and the wanted name, ASCII case ignored.
struct SchemaMatch {
    std::string name;
    bool found = false;
    int64_t root_page = 0;
    std::string sql;
};
Result<WalkStep> schema_row_visit(SchemaMatch& match, std::span<const SqlValue> values);
// One (key, value) pair of `meta`; a value that begins with a JSON string is that string.
Result<WalkStep> meta_row_visit(std::vector<std::pair<std::string, std::string>>& pairs,
                                std::span<const SqlValue> values);

// The table whose schema row has type "table" and this name (ASCII case ignored).
Result<TableRef> library_find_table(const LibraryFile& file, std::string_view name);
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
Result<std::vector<std::optional<size_t>>> table_columns_resolve(const TableRef& table,
                                                                 std::span<const std::string_view> required,
                                                                 std::span<const std::string_view> optional);

} // namespace quarnel::tools::books
