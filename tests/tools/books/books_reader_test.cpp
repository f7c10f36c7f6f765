// The record values, the write-ahead log's commits, the size limits and the damage the library
// reader names, over files the real sqlite3 writes.
#include "tools/books/library_file.h"
#include "tools/books/book_index.h"

#include "tests/tools/books/book_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::tools::books {
namespace {

using test::BooksDir;
using test::error_of;
using test::sqlite;
namespace fs = std::filesystem;

// Every row of the table as (rowid, wanted values).
std::vector<std::pair<int64_t, std::vector<SqlValue>>> rows_of(const LibraryFile& file, std::string_view name,
                                                               std::vector<std::optional<size_t>> wanted)
{
    const TableRef table = library_find_table(file, name).value();
    std::vector<std::pair<int64_t, std::vector<SqlValue>>> rows;
    TableScan scan(file);
    auto walked = table_walk(scan, table, wanted, table.root_page, 0, [&](int64_t rowid, std::span<const SqlValue> v) {
        rows.emplace_back(rowid, std::vector<SqlValue>(v.begin(), v.end()));
        return Result<WalkStep>(WalkStep::Continue);
    });
    EXPECT_TRUE(walked) << error_of(walked);
    return rows;
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void file_write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(BooksDir, EveryKindOfValueAndItsText)
{
    const fs::path db = config / "v.sqlite";
    ASSERT_EQ(sqlite(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v);"
                         "INSERT INTO t VALUES (1, NULL), (2, 0), (3, 1), (4, -5), (5, 300), (6, -70000),"
                         " (7, 2147483647), (8, 140737488355327), (9, -9223372036854775808), (10, 2.0), (11, -0.5),"
                         " (12, 'héllo'), (13, CAST(x'ff41' AS TEXT)), (14, x'0102'), (15, 1e20), (16, 0.1);")
                  .exit_code,
              0);
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file) << error_of(file);
    const auto rows = rows_of(*file, "t", {0, 1});
    ASSERT_EQ(rows.size(), 16u);
    const std::vector<SqlValue> expected{SqlNull{},
                                         int64_t{0},
                                         int64_t{1},
                                         int64_t{-5},
                                         int64_t{300},
                                         int64_t{-70000},
                                         int64_t{2147483647},
                                         int64_t{140737488355327},
                                         int64_t{INT64_MIN},
                                         2.0,
                                         -0.5,
                                         std::string("héllo"),
                                         std::string("\uFFFDA"),
                                         SqlBlob{"\x01\x02"},
                                         1e20,
                                         0.1};
    const std::vector<std::string> texts{"",   "0",      "1",     "-5",     "300", "-70000", "2147483647",
                                         "140737488355327", "-9223372036854775808", "2", "-0.5", "héllo",
                                         "\uFFFDA", "", "100000000000000000000", "0.1"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, int64_t(i + 1));
        // The alias column reads the rowid whatever the record stores there.
        EXPECT_EQ(rows[i].second[0], SqlValue(int64_t(i + 1))) << i;
        EXPECT_EQ(rows[i].second[1], expected[i]) << i;
        EXPECT_EQ(sql_value_to_text(rows[i].second[1]), texts[i]) << i;
    }
}

TEST_F(BooksDir, ARowFromBeforeAnAddedColumnReadsNullThere)
{
    const fs::path db = config / "a.sqlite";
    ASSERT_EQ(sqlite(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);"
                         "INSERT INTO t VALUES (7, 'old');"
                         "ALTER TABLE t ADD COLUMN b TEXT;"
                         "INSERT INTO t VALUES (8, 'new', 'b8');")
                  .exit_code,
              0);
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file) << error_of(file);
    const auto rows = rows_of(*file, "t", {2, std::nullopt, 0, 1});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, (std::vector<SqlValue>{SqlNull{}, SqlNull{}, int64_t{7}, std::string("old")}));
    EXPECT_EQ(rows[1].second, (std::vector<SqlValue>{std::string("b8"), SqlNull{}, int64_t{8}, std::string("new")}));
}

TEST_F(BooksDir, PayloadsAtTheLocalLimitAndPastIt)
{
    // 512-byte pages: a payload of 477 bytes (U - 35) stays on its page, 478 spills. A record of
    // the alias NULL and a text of n bytes is n + 4 bytes long.
    const fs::path db = config / "p.sqlite";
    ASSERT_EQ(sqlite(db, "PRAGMA page_size=512; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                         "INSERT INTO t VALUES (1, replace(hex(zeroblob(473)), '00', 'a')),"
                         " (2, replace(hex(zeroblob(474)), '00', 'b')), (3, replace(hex(zeroblob(9000)), '00', 'c'));"
                         "INSERT INTO t VALUES (4, 'd');")
                  .exit_code,
              0);
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file) << error_of(file);
    const auto rows = rows_of(*file, "t", {1});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].second[0], SqlValue(std::string(473, 'a')));
    EXPECT_EQ(rows[1].second[0], SqlValue(std::string(474, 'b')));
    EXPECT_EQ(rows[2].second[0], SqlValue(std::string(9000, 'c')));

    TableScan scan(*file);
    EXPECT_EQ(error_of(cell_payload_read(scan, std::string(512, '\0'), 0, 16777217)),
              "a row of 16777217 bytes is larger than any book's");
    // Exactly 16 MiB is allowed; here its overflow page number (0) is past the file's end.
    EXPECT_EQ(error_of(cell_payload_read(scan, std::string(512, '\0'), 0, 16777216)), "page 0 is past the file's end");
    EXPECT_EQ(error_of(cell_payload_read(scan, std::string(100, '\0'), 0, 200)), "a cell past its page");
}

TEST_F(BooksDir, PagesPastTheEndAndPagesOfOtherKinds)
{
    const fs::path db = config / "k.sqlite";
    ASSERT_EQ(sqlite(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT); CREATE INDEX t_a ON t(a);"
                         "CREATE VIEW t_v AS SELECT a FROM t; INSERT INTO t VALUES (1, 'x');")
                  .exit_code,
              0);
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file) << error_of(file);
    std::string page;
    EXPECT_EQ(error_of(library_read_page(*file, 0, page)), "page 0 is past the file's end");
    const uint32_t past = file->page_count + 1;
    EXPECT_EQ(error_of(library_read_page(*file, past, page)), "page " + std::to_string(past) + " is past the file's end");
    ASSERT_TRUE(library_read_page(*file, file->page_count, page));
    EXPECT_EQ(page.size(), file->page_size);

    // Index and view rows of the schema are no tables.
    EXPECT_EQ(error_of(library_find_table(*file, "t_a")), "no table `t_a`");
    EXPECT_EQ(error_of(library_find_table(*file, "T_V")), "no table `T_V`");
    const quarnel::test::ProgramOutput root = sqlite(db, "SELECT rootpage FROM sqlite_schema WHERE name = 't_a';");
    const TableRef index{std::nullopt, "t_a", {"a"}, uint32_t(std::stoul(root.out))};
    TableScan scan(*file);
    const std::optional<size_t> wanted[] = {0};
    EXPECT_EQ(error_of(table_walk(scan, index, wanted, index.root_page, 0,
                                  [](int64_t, std::span<const SqlValue>) { return Result<WalkStep>(WalkStep::Continue); })),
              "table `t_a`: page " + std::to_string(index.root_page) + " is of kind 0xa, not a table's");
    // A page walked twice in one scan is refused.
    const TableRef t = library_find_table(*file, "t").value();
    TableScan twice(*file);
    auto visit = [](int64_t, std::span<const SqlValue>) { return Result<WalkStep>(WalkStep::Continue); };
    ASSERT_TRUE(table_walk(twice, t, wanted, t.root_page, 0, visit));
    EXPECT_EQ(error_of(table_walk(twice, t, wanted, t.root_page, 0, visit)),
              "page " + std::to_string(t.root_page) + " is reached twice: the file is damaged");
    EXPECT_EQ(error_of(table_walk(scan, t, wanted, t.root_page, 33, visit)), "table `t` is deeper than any real one");
}

TEST_F(BooksDir, MetaValuesThatAreJsonStringsAreDecoded)
{
    const fs::path db = config / "m.sqlite";
    ASSERT_EQ(sqlite(db, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                         "INSERT INTO meta VALUES ('name', ' \"The \\u00e9 Guide\" and more'), ('plain', 'x'),"
                         " ('broken', '\"open'), ('number', 42);")
                  .exit_code,
              0);
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file) << error_of(file);
    const auto meta = library_read_meta(*file);
    ASSERT_TRUE(meta) << error_of(meta);
    EXPECT_EQ(*meta, (std::vector<std::pair<std::string, std::string>>{
                         {"name", "The é Guide"}, {"plain", "x"}, {"broken", "\"open"}, {"number", "42"}}));
}

// The log's checksum over the header's first 24 bytes, in the byte order its magic names.
void wal_header_checksum(std::string& log)
{
    auto be = [&](size_t at) {
        return (uint32_t(uint8_t(log[at])) << 24) | (uint32_t(uint8_t(log[at + 1])) << 16) |
               (uint32_t(uint8_t(log[at + 2])) << 8) | uint32_t(uint8_t(log[at + 3]));
    };
    const bool big = be(0) & 1;
    auto word = [&](size_t at) {
        uint32_t little;
        std::memcpy(&little, log.data() + at, 4);
        return big ? be(at) : little;
    };
    uint32_t s1 = 0, s2 = 0;
    for (size_t at = 0; at < 24; at += 8) {
        s1 += word(at) + s2;
        s2 += word(at + 4) + s1;
    }
    for (int i = 0; i < 4; ++i) {
        log[24 + i] = char(s1 >> (24 - 8 * i));
        log[28 + i] = char(s2 >> (24 - 8 * i));
    }
}

TEST_F(BooksDir, TheLogGivesThePagesOfItsLastCommit)
{
    const fs::path db = config / "w.sqlite";
    const fs::path copy = config / "copy.sqlite";
    const fs::path log = copy.string() + "-wal";
    // Two commits write the table's page twice; the copy is taken while the writer holds the log.
    const auto made = sqlite(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                 "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                                 "INSERT INTO t VALUES (1, 'one');"
                                 "UPDATE t SET body = 'two' WHERE id = 1;\n"
                                 ".shell cp " + db.string() + " " + copy.string() + " && cp " + db.string() +
                                     "-wal " + log.string() + "\n");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Result<LibraryFile> file = library_open(copy);
    ASSERT_TRUE(file) << error_of(file);
    ASSERT_TRUE(file->wal);
    EXPECT_EQ(rows_of(*file, "t", {1})[0].second[0], SqlValue(std::string("two")));

    // Without the last frame (the update's commit) the update's frames are pending and dropped.
    const std::string whole = file_bytes(log);
    const size_t frame = 24 + file->page_size;
    ASSERT_EQ((whole.size() - 32) % frame, 0u);
    file_write(log, whole.substr(0, whole.size() - frame));
    Result<LibraryFile> earlier = library_open(copy);
    ASSERT_TRUE(earlier) << error_of(earlier);
    EXPECT_EQ(rows_of(*earlier, "t", {1})[0].second[0], SqlValue(std::string("one")));

    // A log with a sound header of another version is named; one with a bad checksum is ignored.
    std::string other = whole;
    other[4] = 0, other[5] = 0x2d, other[6] = char(0xe2), other[7] = 0x19; // 3007001
    wal_header_checksum(other);
    file_write(log, other);
    EXPECT_EQ(error_of(library_open(copy)), log.string() + ": a write-ahead log of another version or page size");
    other[24] ^= 1;
    file_write(log, other);
    Result<LibraryFile> ignored = library_open(copy);
    ASSERT_TRUE(ignored) << error_of(ignored);
    EXPECT_FALSE(ignored->wal);
}

// A pipe where the library or its log should be reads as an empty file at once: opening one
// for reading would otherwise wait for a writer that never comes.
TEST_F(BooksDir, APipeInPlaceOfTheLibraryOrItsLogIsNotWaitedOn)
{
    const fs::path db = config / "p.sqlite";
    const fs::path pipe_db = config / "pipe.sqlite";
    ASSERT_EQ(sqlite(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                         "INSERT INTO t VALUES (1, 'one');").exit_code, 0);
    ASSERT_EQ(mkfifo((db.string() + "-wal").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(pipe_db.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string expected;
    };
    for (const Case& c : {Case{db, "no error"}, Case{pipe_db, pipe_db.string() + ": not an SQLite file"}}) {
        const fs::path pipe = c.path == db ? fs::path(db.string() + "-wal") : pipe_db;
        auto opened = std::async(std::launch::async, [&] { return error_of(library_open(c.path)); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the waiting open go on so that the test can end.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "opening " << c.path << " waits on the pipe " << pipe;
        }
        EXPECT_EQ(opened.get(), c.expected) << c.path;
    }
    Result<LibraryFile> file = library_open(db);
    ASSERT_TRUE(file) << error_of(file);
    EXPECT_FALSE(file->wal);
    EXPECT_EQ(rows_of(*file, "t", {1})[0].second[0], SqlValue(std::string("one")));
    EXPECT_TRUE(library_stamp(db));
}

TEST(BooksReader, LeafCellChecksAndVarints)
{
    // A 512-byte leaf with one cell: payload size 1, rowid 1, one byte of payload.
    auto leaf = [](size_t cell_at) {
        std::string page(512, '\0');
        page[0] = 13;
        page[3] = 0, page[4] = 1;
        page[8] = char(cell_at >> 8), page[9] = char(cell_at & 0xff);
        const char cell[] = {1, 1, 'x'};
        for (size_t i = 0; i < 3 && cell_at + i < page.size(); ++i)
            page[cell_at + i] = cell[i];
        return page;
    };
    // The cell's last byte at the usable size passes; one further fails.
    EXPECT_EQ(error_of(leaf_cells_check(leaf(509), 0, 1, 512)), "no error");
    EXPECT_EQ(error_of(leaf_cells_check(leaf(510), 0, 1, 512)),
              "a leaf's cells overlap or leave its page: the file is damaged");
    // Reserved bytes shrink the room: the same cell leaves a usable size of 508.
    EXPECT_EQ(error_of(leaf_cells_check(leaf(509), 0, 1, 508)),
              "a leaf's cells overlap or leave its page: the file is damaged");
    // A cell over the pointer array.
    EXPECT_EQ(error_of(leaf_cells_check(leaf(9), 0, 1, 512)),
              "a leaf's cells overlap or leave its page: the file is damaged");
    // 300 pointers do not fit a 512-byte page.
    std::string crowded(512, '\0');
    crowded[0] = 13;
    EXPECT_EQ(error_of(leaf_cells_check(crowded, 0, 300, 512)), "a short page");
    EXPECT_EQ(error_of(leaf_cells_check(leaf(100), 0, 0, 512)), "no error");

    EXPECT_EQ(sqlite_varint_read(std::string("\x81\x00", 2), 2, 0).value(), (std::pair<uint64_t, size_t>{128, 2}));
    EXPECT_EQ(sqlite_varint_read(std::string(9, '\xff'), 9, 0).value(), (std::pair<uint64_t, size_t>{UINT64_MAX, 9}));
    EXPECT_EQ(error_of(sqlite_varint_read(std::string("\x81\x00", 2), 1, 0)), "a number past its page");

    // A record whose header runs past it, and a value past its record.
    std::vector<SqlValue> values(1);
    const std::optional<size_t> first[] = {0};
    EXPECT_EQ(error_of(record_decode(std::string("\x05\x01", 2), first, std::nullopt, 1, values)),
              "a record's header past its end");
    EXPECT_EQ(error_of(record_decode(std::string("\x02\x06\x01", 3), first, std::nullopt, 1, values)),
              "a value past its record");
    // Serial types 10 and 11 read as NULL; types past the last wanted column are not read.
    EXPECT_TRUE(record_decode(std::string("\x03\x0a\xff", 3), first, std::nullopt, 1, values));
    EXPECT_EQ(values[0], SqlValue(SqlNull{}));
    EXPECT_TRUE(record_decode(std::string("\x03\x0b\x01", 3), first, std::nullopt, 1, values));
    EXPECT_EQ(values[0], SqlValue(SqlNull{}));
}

} // namespace
} // namespace quarnel::tools::books
