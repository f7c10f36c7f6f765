// The library reader against files the real sqlite3 writes: headers, small pages with deep trees,
// overflow pages, a write-ahead log, schemas, and the damage it must name.
#include "tools/books/library_file.h"

#include "tests/tools/books/book_fixture.h"

#include <gtest/gtest.h>

namespace quarnel::tools::books {
namespace {

using test::BooksDir;
using test::sqlite;
namespace fs = std::filesystem;

using test::error_of;

// Every (rowid, text) of a table's first two columns.
std::vector<std::pair<int64_t, std::string>> rows_of(const LibraryFile& file, std::string_view table_name)
{
    const TableRef table = library_find_table(file, table_name).value();
    std::vector<std::pair<int64_t, std::string>> rows;
    // The values reach the visitor in the order of this array, so v[0] is the table's first column
    // and v[1] its second.
    const std::optional<size_t> columns[] = {0, 1};
    TableScan walk(file);
    auto walked = table_walk(walk, table, columns, table.root_page, 0, [&](int64_t rowid, std::span<const SqlValue> v) -> Result<WalkStep> {
        // get_if gives null for a NULL, a number or a blob. The placeholder then makes such a row
        // fail the caller's comparison instead of dereferencing null.
        const std::string* text = std::get_if<std::string>(&v[1]);
        rows.emplace_back(rowid, text ? std::string(*text) : std::string("<not text>"));
        return WalkStep::Continue;
    });
    // An ASSERT needs a void function, so a failed walk is only recorded here and the rows
    // gathered before the failure are still returned.
    EXPECT_TRUE(walked) << error_of(walked);
    return rows;
}

TEST_F(BooksDir, SmallPagesDeepTreesAndOverflowRowsReadInRowidOrder)
{
    const fs::path db = config / "t.sqlite";
    // A row takes about 16 bytes with its cell pointer, so some 31 fit a 512-byte page and 3000
    // rows need about 100 leaves. An interior page holds roughly 60 child pointers, so the root
    // cannot reach them all directly and the tree has three levels. Row 1500 then grows past 15
    // pages' worth of text, which forces a chain of overflow pages.
    ASSERT_EQ(sqlite(db, "PRAGMA page_size=512; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                         "INSERT INTO t SELECT i, 'row ' || i FROM n;"
                         "UPDATE t SET body = replace(hex(zeroblob(4000)), '0', 'x') || 'end' WHERE id = 1500;")
                  .exit_code,
              0);
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file) << error_of(file);
    EXPECT_EQ(file->page_size, 512u);
    // The table was created as `t`; asking for `T` also checks that the lookup ignores case.
    const auto rows = rows_of(*file, "T");
    ASSERT_EQ(rows.size(), 3000u);
    EXPECT_EQ(rows[0], (std::pair<int64_t, std::string>{1, "row 1"}));
    EXPECT_EQ(rows[2999].first, 3000);
    // Row id i sits at index i - 1. Its 4000 zero bytes become 8000 hex digits, each turned into
    // an x, and `end` makes 8003.
    EXPECT_EQ(rows[1499].second.size(), 8003u);
    // The tail lies at the end of the overflow chain, so a chain cut short or joined out of order
    // would show here.
    EXPECT_TRUE(rows[1499].second.ends_with("xend"));
}

TEST_F(BooksDir, HeaderChecks)
{
    const fs::path db = config / "h.sqlite";
    ASSERT_EQ(sqlite(db, "CREATE TABLE t(a);").exit_code, 0);
    std::string bytes;
    {
        std::ifstream in(db, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Each call patches a fresh copy of the original bytes, so patches do not add up. As many
    // bytes are replaced as are put in, which keeps every later offset and the file's length.
    auto with = [&](size_t at, std::string_view patch) {
        std::string copy = bytes;
        copy.replace(at, patch.size(), patch);
        const fs::path out = config / "patched.sqlite";
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before library_open reads them.
        std::ofstream(out, std::ios::binary | std::ios::trunc) << copy;
        return error_of(library_open(out));
    };
    const std::string shown = (config / "patched.sqlite").string();
    // The page size is a big-endian number of two bytes at offset 16. The explicit lengths keep
    // the zero bytes, at which a plain literal would end.
    EXPECT_EQ(with(16, std::string("\x00\x01", 2)), "no error"); // 1 means 65536 (the file then holds no whole page)
    EXPECT_EQ(with(16, std::string("\x01\x00", 2)), shown + ": a page size SQLite has not"); // 256
    // 0x0300 is 768: within the range, but no power of two.
    EXPECT_EQ(with(16, std::string("\x03\x00", 2)), shown + ": a page size SQLite has not");
    EXPECT_EQ(with(16, std::string("\x00\x00", 2)), shown + ": a page size SQLite has not");
    EXPECT_EQ(with(16, std::string("\x01\x01", 2)), shown + ": a page size SQLite has not"); // 257
    // Offset 56 holds the text encoding, where 1 is UTF-8 and 2 is little-endian UTF-16.
    EXPECT_EQ(with(56, std::string("\x00\x00\x00\x02", 4)), shown + ": its text is not UTF-8");
    EXPECT_EQ(with(0, "SQLite format 4"), shown + ": not an SQLite file");
    EXPECT_EQ(with(16, std::string("\x02\x00", 2)) , "no error");
    // Reserved bytes: 33 on a 512-byte page leave 479, too little; 32 leave 480.
    EXPECT_EQ(with(16, std::string("\x02\x00\x01\x01\x21", 5)), shown + ": too little of each page is usable");
    // The five bytes cover offsets 16 to 20: page size 512, the write and read versions, both 1,
    // and the reserved count, 0x20 or 32.
    EXPECT_EQ(with(16, std::string("\x02\x00\x01\x01\x20", 5)), "no error");
    std::ofstream(config / "short.sqlite") << "SQLite";
    EXPECT_EQ(error_of(library_open(config / "short.sqlite")), (config / "short.sqlite").string() + ": not an SQLite file");
}

TEST_F(BooksDir, WriteAheadLogPagesAreRead)
{
    const fs::path db = config / "w.sqlite";
    // The log has to be copied under the copy's own name plus `-wal`, since that is where the
    // reader looks for it.
    const fs::path copy = config / "copy.sqlite";
    // The copy is taken while the writer still holds the log, so that it keeps its frames.
    const auto made = sqlite(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                 "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                                 "INSERT INTO t VALUES (1, 'one'), (2, 'two');\n"
                                 ".shell cp " + db.string() + " " + copy.string() + " && cp " + db.string() + "-wal " +
                                     copy.string() + "-wal\n");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_TRUE(fs::exists(copy.string() + "-wal"));
    Result<LibraryFile> file = library_open(copy);
    ASSERT_TRUE(file) << error_of(file);
    ASSERT_TRUE(file->wal);
    EXPECT_EQ(rows_of(*file, "t"), (std::vector<std::pair<int64_t, std::string>>{{1, "one"}, {2, "two"}}));
    // Without its log the main file alone is read: the table is not there yet.
    fs::remove(copy.string() + "-wal");
    // With automatic checkpoints off, the new table was committed to the log alone, so the main
    // file still opens but its schema is empty.
    Result<LibraryFile> alone = library_open(copy);
    ASSERT_TRUE(alone) << error_of(alone);
    EXPECT_EQ(error_of(library_find_table(*alone, "t")), "no table `t`");
}

TEST(BooksSchema, CreateTableStatements)
{
    // `alias` is the position of the column that stands for the rowid, or nullopt if the table has
    // none.
    struct Case {
        std::string sql;
        std::vector<std::string> columns;
        std::optional<size_t> alias;
    };
    // Only the exact type INTEGER, in either case, with a PRIMARY KEY that is not DESC makes a
    // rowid alias; INT does not. Commas inside quotes or parentheses, as in 'a,b' and
    // DECIMAL(10,2), do not cut, and table constraints add no column.
    const Case cases[] = {
        {"CREATE TABLE t(a, b)", {"a", "b"}, std::nullopt},
        {"CREATE TABLE t(id INTEGER PRIMARY KEY, b)", {"id", "b"}, 0},
        {"CREATE TABLE t(id INTEGER PRIMARY KEY DESC, b)", {"id", "b"}, std::nullopt},
        {"create table t(id integer primary key, b)", {"id", "b"}, 0},
        {"CREATE TABLE t(id INT PRIMARY KEY, b)", {"id", "b"}, std::nullopt},
        {"CREATE TABLE t(\"a b\" TEXT, [c d] INT, `e` REAL)", {"a b", "c d", "e"}, std::nullopt},
        {"CREATE TABLE t(a TEXT DEFAULT 'a,b', b DECIMAL(10,2), PRIMARY KEY (a, b), CONSTRAINT pk UNIQUE (a))",
         {"a", "b"}, std::nullopt},
        {"CREATE TABLE t(a -- a comment\n, b)", {"a", "b"}, std::nullopt},
        // Pieces are cut at commas before comments go, so a comma in a comment still cuts.
        {"CREATE TABLE t(a -- one, two\n)", {"a", "two"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<TableColumns> parsed = table_columns_parse(c.sql);
        // This must stop the test, because the next lines dereference the optional.
        ASSERT_TRUE(parsed) << c.sql;
        EXPECT_EQ(parsed->columns, c.columns) << c.sql;
        EXPECT_EQ(parsed->rowid_alias, c.alias) << c.sql;
    }
    EXPECT_FALSE(table_columns_parse("CREATE TABLE t"));
    // Both parentheses are present but in the wrong order, so finding each one is not enough.
    EXPECT_FALSE(table_columns_parse("CREATE TABLE t)("));
}

TEST_F(BooksDir, TablesByNameAndTheirColumns)
{
    const fs::path db = config / "s.sqlite";
    // The view and the index have schema rows of their own, so a lookup by name alone would find
    // them.
    ASSERT_EQ(sqlite(db, std::string(test::LIBRARY_SCHEMA) + "CREATE VIEW v AS SELECT 1; CREATE INDEX documents_i ON documents(title);"
                         "INSERT INTO meta VALUES ('slug', '\"guide\"'), ('name', 'The Guide');")
                  .exit_code,
              0);
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file);
    const TableRef documents = library_find_table(*file, "Documents").value();
    EXPECT_EQ(documents.rowid_alias, 0u);
    EXPECT_EQ(error_of(library_find_table(*file, "v")), "no table `v`");
    EXPECT_EQ(error_of(library_find_table(*file, "documents_i")), "no table `documents_i`");
    const std::string_view wanted[] = {"TITLE", "rowid_"};
    const std::string_view optional[] = {"nothing"};
    // The answer has one position for each wanted name and then one for each optional name, in the
    // order given. An optional name the table lacks gives nullopt, while a missing wanted one is
    // an error, as `kind` shows below.
    EXPECT_EQ(table_columns_resolve(documents, wanted, optional).value(),
              (std::vector<std::optional<size_t>>{2, 0, std::nullopt}));
    const std::string_view missing[] = {"kind"};
    EXPECT_EQ(error_of(table_columns_resolve(documents, missing, {})),
              "table `Documents` has no `kind`: not a pendrax book");
    // The slug is stored as a JSON string and loses its quotes; the name is plain text and stays
    // as it is.
    EXPECT_EQ(library_read_meta(*file).value(),
              (std::vector<std::pair<std::string, std::string>>{{"slug", "guide"}, {"name", "The Guide"}}));
}

} // namespace
} // namespace quarnel::tools::books
