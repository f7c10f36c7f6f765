// books.toml, the index build and load, and book_search / book_read end to end over libraries that
// sqlite3 writes.
#include "tools/books/book_build.h"
#include "tools/books/book_tools.h"
#include "tools/books/books_context.h"
#include "tools/books/books_shelf.h"
#include "platform/file.h"

#include "tests/support/read_file.h"
#include "tests/tools/books/book_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace quarnel::tools::books {
namespace {

using test::BooksDir;
namespace fs = std::filesystem;

using test::error_of;

TEST(BooksConfigParse, TheLineFormat)
{
    // Where a key stands matters: the second shelf line follows a [[project]] header, so it
    // doesn't replace the shelf above. Values are read with or without quotes, and a quoted one
    // has its backslash pairs undone.
    const BooksConfig config = books_config_parse(
        "# c\nshelf = \"D:\\\\books\"\nonline = \"\"\n\n[[project]]\npath = \"/p\"\nbooks = \"guide web-docs ../x a.b ...\"\n"
        "shelf = \"/ignored\"\n[[project]]\nserver = \"other\"\n[[project]]\npath = /q\nserver = other\n");
    EXPECT_EQ(config.shelf, "D:\\books");
    EXPECT_EQ(config.online, std::nullopt);
    // Three headers give two projects: the middle one names a server but no path and is dropped.
    ASSERT_EQ(config.projects.size(), 2u);
    // A project without a server line gets pendrax. Names that could lead out of the shelf, such
    // as ../x and ..., are left out of its books.
    EXPECT_EQ(config.projects[0], (BooksProject{"/p", "pendrax", {"guide", "web-docs", "a.b"}}));
    EXPECT_EQ(config.projects[1], (BooksProject{"/q", "other", {}}));
}

// A small guide: two documents (one deleted), an article section of three chunks, a dead chunk.
const std::string GUIDE_ROWS = R"SQL(
INSERT INTO meta VALUES ('slug', 'guide'), ('name', 'The Parser Guide'), ('generation', '-1');
INSERT INTO documents VALUES (1, 'd1', 'Parsing', '{"source_url":"https://example.invalid/parsing"}', 0);
INSERT INTO documents VALUES (2, 'd2', 'Gone', '{}', 1);
INSERT INTO chunks VALUES (1, 'intro', 1, 'b1', 's1', 0, 'text', '["article"]', 'Introduction', '["Guide","Intro"]',
  'A parser reads tokens and builds trees. The XmlParser class parses documents.', 0, 77, 'XmlParser parse_args', x'0102', 1);
INSERT INTO chunks VALUES (2, 'body', 1, 'b1', 's1', 1, 'text', '["article"]', 'Body', '["Guide","Body"]',
  'Recursive descent parsing is simple.', 78, 114, '', 7, NULL);
INSERT INTO chunks VALUES (3, 'end', 1, 'b1', 's1', 2, 'text', '["article"]', 'End', '["Guide","End"]',
  'Grammars end here.', 115, 133, '', 8, 1);
INSERT INTO chunks VALUES (4, 'dead', 1, 'b1', 's2', 0, 'text', '[]', '', '[]', 'parser parser parser', 0, 0, '', 9, 0);
INSERT INTO chunks VALUES (5, 'orphan', 2, 'b1', 's3', 0, 'text', '[]', '', '[]', 'parser of a deleted document', 0, 0, '', 10, 1);
)SQL";

class BooksTools : public BooksDir {
protected:
    // Each call makes a new context, so a test that checks the cache has to keep the one it got.
    // The tests write books.toml before they call this.
    std::shared_ptr<BooksContext> context()
    {
        auto made = books_context_new(config, project);
        return made;
    }
};

TEST_F(BooksTools, BuildLoadAndRebuildWhenTheLibraryChanges)
{
    library("guide", GUIDE_ROWS);
    const fs::path index = book_index_path(config / "books", "guide");
    EXPECT_EQ(index.filename(), "guide.v2.book");
    // The space and both brackets each become an underscore while the dot stays, so " (" gives two
    // underscores in a row.
    EXPECT_EQ(book_index_path(config, "My Book (2nd ed.)").filename(), "My_Book__2nd_ed._.v2.book");

    Result<LibraryFingerprint> built = book_index_build(config / "shelf" / "guide", index);
    ASSERT_TRUE(built) << error_of(built);
    std::ifstream raw(index, std::ios::binary);
    // Twelve bytes cover the eight of the magic and the four after it; the first of those four is
    // 2, the same number as the v2 in the file name.
    std::string head(12, '\0');
    raw.read(head.data(), 12);
    EXPECT_EQ(head.substr(0, 8), "qnlbook1");
    EXPECT_EQ(head[8], '\x02');

    auto book = book_index_load(index, *built);
    ASSERT_TRUE(book && *book) << error_of(book);
    EXPECT_EQ((*book)->slug, "guide");
    EXPECT_EQ((*book)->name, "The Parser Guide");
    // The generation is stored as the text -1 and wraps to the largest 32-bit unsigned value.
    EXPECT_EQ((*book)->generation, 4294967295u);
    ASSERT_EQ((*book)->documents.size(), 1u);
    EXPECT_EQ((*book)->documents[0].source_url, "https://example.invalid/parsing");
    ASSERT_EQ((*book)->chunks.size(), 3u); // the dead chunk and the deleted document's are left out
    EXPECT_EQ((*book)->chunks[0].heading_path, "Guide › Intro");
    // The blob x'0102' is read with its first byte as the highest, which gives 258 and not 513.
    EXPECT_EQ((*book)->chunks[0].content_hash, 0x0102u);
    EXPECT_TRUE((*book)->chunks[0].article);
    // The argument is a position in the loaded chunks, counted from 0, and not the row id: 1 is
    // the chunk `body`, and 3 is one past the last of the three.
    EXPECT_EQ(book_chunk_text(**book, 1).value(), "Recursive descent parsing is simple.");
    EXPECT_EQ(error_of(book_chunk_text(**book, 3)), "no such chunk");

    // A stale fingerprint, a damaged body or an older version: absent, never an error.
    LibraryFingerprint other = *built;
    other.log_salt += 1;
    EXPECT_EQ(book_index_load(index, other).value(), nullptr);
    // Without a fingerprint to compare, the same file loads, so the null above came from the
    // changed salt alone.
    EXPECT_NE(book_index_load(index, std::nullopt).value(), nullptr);
    {
        // Opening for both reading and writing keeps the file's bytes, where writing alone would
        // empty it. Offset 70 lies past the 64 bytes before the body. The block closes the stream,
        // so the changed byte is on disk before the next load.
        std::fstream flip(index, std::ios::in | std::ios::out | std::ios::binary);
        flip.seekp(70);
        flip.put('\x7f');
    }
    EXPECT_EQ(book_index_load(index, std::nullopt).value(), nullptr);
    // No temporary file is left beside the index.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(config / "books"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(error_of(book_index_build(config / "shelf" / "nothing", index)), (config / "shelf" / "nothing").string() + ": no book");
}

// Temporary names that are taken already (another process of the same id, a leftover of a build
// cut short) are passed over, never truncated, and the sweep knows the names the build makes.
TEST_F(BooksTools, ABuildNeverWritesIntoATemporaryFileThatExists)
{
    library("guide", GUIDE_ROWS);
    const fs::path index = book_index_path(config / "books", "guide");
    fs::create_directories(index.parent_path());
    std::vector<fs::path> taken;
    // These are the names this process itself would try for counters 0 to 39, so a build that
    // starts its count in that range has to step past every one that is left.
    for (unsigned counter = 0; counter < 40; ++counter) {
        char name[48];
        std::snprintf(name, sizeof name, "tmp%u-%04u", platform::process_id(), counter);
        fs::path temp = index;
        // Only the last extension is replaced: guide.v2.book becomes a name like
        // guide.v2.tmp4128-0003, with the dot put in by replace_extension.
        temp.replace_extension(name);
        EXPECT_TRUE(book_index_temp_name(temp.filename().string())) << temp;
        std::ofstream(temp) << "another build's bytes";
        taken.push_back(temp);
    }
    Result<LibraryFingerprint> built = book_index_build(config / "shelf" / "guide", index);
    ASSERT_TRUE(built) << error_of(built);
    EXPECT_NE(book_index_load(index, *built).value(), nullptr);
    // The bytes are compared, and not just the files' presence, because a build that truncated one
    // and wrote into it could leave a file of the same name.
    for (const fs::path& temp : taken)
        EXPECT_EQ(quarnel::test::read_file(temp), "another build's bytes") << temp;
}

// The build's word table across its growth: every word keeps its own lists, words that are
// prefixes of one another stay apart, and a word met again finds what it was given.
TEST(BooksWordTable, EachWordKeepsItsListsAcrossGrowth)
{
    WordTable table;
    // The lists stay empty: only their addresses serve, as marks that tell one word's entry from
    // another's. The vector has its full size from the start, so the addresses hold.
    std::vector<std::vector<BookPosting>> lists(6000);
    std::vector<std::string> words;
    // The words are all distinct: the number of letters gives i % 7 and the digits give i / 7.
    // Some begin others: i = 182 makes a26 and i = 1820 makes a260.
    for (size_t i = 0; i < lists.size(); ++i)
        words.push_back(std::string(1 + i % 7, char('a' + i % 26)) + std::to_string(i / 7));
    for (size_t i = 0; i < words.size(); ++i) {
        // The reference is used before the next find_or_add, so nothing here depends on it
        // outliving a growth of the table. A null stem shows that the word is new and did not land
        // on another word's entry.
        WordLists& entry = table.find_or_add(words[i]);
        ASSERT_EQ(entry.stem, nullptr) << words[i];
        entry.stem = &lists[i];
    }
    EXPECT_EQ(table.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(table.find_or_add(words[i]).stem, &lists[i]) << words[i];
    // Every word above ends in digits, so neither the empty word nor a bare "a" is there yet. Both
    // lookups add an entry, which is why the size grows by two.
    EXPECT_EQ(table.find_or_add("").stem, nullptr);
    EXPECT_EQ(table.find_or_add("a").stem, nullptr);
    EXPECT_EQ(table.size(), words.size() + 2);
}

// A large body (hashed while it is read) loads whole, and one flipped byte of it still makes the
// file absent, wherever the byte lies.
TEST_F(BooksTools, ALargeIndexLoadsAndAnyFlippedByteMakesItAbsent)
{
    // One statement makes 30000 chunks, each with its own section, heading and identifier. The
    // text draws on few words (500 of one kind, 37 of another, and `parser` in every chunk), so
    // the table holds both very long and very short posting lists.
    library("big", R"SQL(
INSERT INTO meta VALUES ('slug', 'big');
INSERT INTO documents VALUES (1, 'd1', 'All', '{}', 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)
INSERT INTO chunks SELECT i, 'source-' || i, 1, 'build-1', 'section-' || i, 0, 'text', '[]', 'Heading ' || i,
  '["Guide","Chapter ' || i || '"]', 'word' || (i % 500) || ' parser token' || (i % 37), 0, 10, 'Ident' || i, i, 1 FROM n;
)SQL");
    const fs::path index = book_index_path(config / "books", "big");
    Result<LibraryFingerprint> built = book_index_build(config / "shelf" / "big", index);
    ASSERT_TRUE(built) << error_of(built);
    auto book = book_index_load(index, *built);
    ASSERT_TRUE(book && *book) << error_of(book);
    ASSERT_EQ((*book)->chunks.size(), 30000u);
    EXPECT_EQ((*book)->chunks[29999].heading_path, "Guide › Chapter 30000");
    // The test takes text_area as the end of the hashed body, so the last offset tried below is
    // the byte just before it.
    const uint64_t body_end = (*book)->text_area;
    ASSERT_GT(body_end, 64u + (1u << 20)); // past the size that is hashed apart
    for (const uint64_t at : {uint64_t(64), body_end / 2, body_end - 1}) {
        SCOPED_TRACE(at);
        std::fstream flip(index, std::ios::in | std::ios::out | std::ios::binary);
        flip.seekg(std::streamoff(at));
        const char was = char(flip.get());
        flip.seekp(std::streamoff(at));
        // Flipping one bit changes the byte whatever it was, for example 0x41 to 0x61, where a
        // fixed value might already be there. The seekp above is needed too: a file stream must be
        // repositioned between a read and a write.
        flip.put(char(was ^ 0x20));
        flip.close();
        EXPECT_EQ(book_index_load(index, std::nullopt).value(), nullptr);
        // The old byte goes back before the next offset is tried, so each load fails for a single
        // damaged byte. The stream closes at the end of the pass.
        std::fstream back(index, std::ios::in | std::ios::out | std::ios::binary);
        back.seekp(std::streamoff(at));
        back.put(was);
    }
    // With every byte restored the file loads again, so the nulls came from the flips and not from
    // other damage done on the way.
    EXPECT_NE(book_index_load(index, std::nullopt).value(), nullptr);
}

TEST_F(BooksTools, OpeningCachesUntilTheLibraryChanges)
{
    const fs::path db = library("guide", GUIDE_ROWS);
    books_toml("guide");
    auto ctx = context();
    auto first = book_open(*ctx, "guide");
    ASSERT_TRUE(first) << error_of(first);
    auto second = book_open(*ctx, "guide");
    // The same pointer means that the second call took the book from the cache.
    EXPECT_EQ(first->get(), second->get());
    // The pause sets the change apart in time from the first build, so that a file time can show
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(test::sqlite(db, "INSERT INTO chunks VALUES (6, 'late', 1, 'b1', 's4', 0, 'text', '[]', '', '[]', 'late words', 0, 0, '', 11, 1);").exit_code, 0);
    auto third = book_open(*ctx, "guide");
    ASSERT_TRUE(third);
    // `first` still owns the old book, so its address can't be reused and different pointers mean
    // a new load. The new book has the three live chunks and the late one, and it takes the old
    // one's place in the cache.
    EXPECT_NE(first->get(), third->get());
    EXPECT_EQ((*third)->chunks.size(), 4u);
    EXPECT_EQ(ctx->book_cache.size(), 1u);
    EXPECT_EQ(error_of(book_open(*ctx, "absent")), "`absent` is not on the shelf");
}

TEST_F(BooksTools, SearchFindsAndReadReadsOn)
{
    library("guide", GUIDE_ROWS);
    books_toml("guide");
    auto ctx = context();
    // An empty list of books searches those that are on. The dead chunk and the deleted document's
    // chunk also hold "parser", but they never reach the index.
    Result<std::string> found = book_search(*ctx, {"parser"}, {}, 8);
    ASSERT_TRUE(found) << error_of(found);
    EXPECT_TRUE(found->starts_with("[S1] guide:intro · The Parser Guide › Guide › Intro · https://example.invalid/parsing\n"))
        << *found;
    // The hit is in an article: its whole section comes along, once.
    EXPECT_NE(found->find("Grammars end here."), std::string::npos);
    // The three chunks of the section are printed under one number, so there is no second source.
    EXPECT_EQ(found->find("[S2]"), std::string::npos);
    EXPECT_TRUE(found->ends_with("book_read {id} reads a hit with its neighbours or its whole section.")) << *found;
    EXPECT_TRUE(book_search(*ctx, {"XmlParser"}, {}, 8)->starts_with("[S1] guide:intro · The Parser Guide"));
    EXPECT_EQ(book_search(*ctx, {"zebra"}, {}, 8).value(), "nothing found in: guide");
    EXPECT_EQ(error_of(book_search(*ctx, {"x"}, {"other"}, 8)), "none of those books is on; on: guide");

    // The refusals differ by what fails: an id without a colon, a book that is not on, a source id
    // the book lacks, and an unknown scope.
    EXPECT_EQ(error_of(book_read(*ctx, "guide", "chunk", 0)), "an id is `book:source_id`, as book_search gives it");
    EXPECT_EQ(error_of(book_read(*ctx, "other:intro", "chunk", 0)), "`other` is not on for this project");
    EXPECT_EQ(error_of(book_read(*ctx, "guide:nope", "chunk", 0)), "no `nope` in `guide` (the book may have changed: search again)");
    EXPECT_EQ(error_of(book_read(*ctx, "guide:body", "page", 0)), "scope `page`: chunk, neighbors or section");
    EXPECT_EQ(book_read(*ctx, "guide:body", "chunk", 0).value(),
              "guide:body · The Parser Guide · chunk · Guide › Body\nRecursive descent parsing is simple.");
    // The British spelling is accepted as well, and the header repeats the scope as it was given.
    // `body` has ordinal 1, so it comes with `intro` before it and `end` after it, parted by blank
    // lines.
    const std::string neighbours = book_read(*ctx, "guide:body", "neighbours", 0).value();
    EXPECT_TRUE(neighbours.starts_with("guide:body · The Parser Guide · neighbours · Guide › Body\nA parser reads"));
    EXPECT_TRUE(neighbours.ends_with("simple.\n\nGrammars end here."));
    // An offset past the end is no error: the answer is the header line alone.
    EXPECT_EQ(book_read(*ctx, "guide:body", "chunk", 1000).value(), "guide:body · The Parser Guide · chunk · Guide › Body\n");

    const std::string stamp = book_stamp(book_open(*ctx, "guide").value()->fingerprint);
    std::string upper = stamp;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // The stamp is compared without regard to case. The offset counts characters of the text:
    // "Recursive " has ten, so reading goes on at "descent".
    EXPECT_EQ(book_read(*ctx, "guide:body@" + upper, "chunk", 10).value(),
              "guide:body · The Parser Guide · chunk · Guide › Body\ndescent parsing is simple.");
    EXPECT_EQ(error_of(book_read(*ctx, "guide:body@00000000", "chunk", 0)),
              "`guide` changed since this read began: book_read `guide:body` again from the start");
    // The prefix `web` gets a different answer from `other` above, although guide is on in both
    // calls.
    EXPECT_EQ(error_of(book_read(*ctx, "web:abc", "chunk", 0)),
              "no book is on for this project: the person turns books on in F3 → Books (or /books)");
}

// A repeat of an accepted hit is dropped: a passage overlapping it in the same build of the same
// book, or the same text anywhere; spans that do not overlap, or lie in another build, are kept.
TEST_F(BooksTools, RepeatedPassagesAreOneHit)
{
    struct Case {
        const char* what;
        const char* build; // the second chunk's build, span and content hash
        int start;
        int end;
        const char* hash;
        bool kept;
    };
    // The first chunk spans 0 to 37 in build b1 with hash 1. A span's end is exclusive: 10 to 50
    // overlaps it, while 37 to 70 only touches it. A start and end of -1 mean no span, so just the
    // hash can make that chunk a repeat.
    const Case cases[] = {
        {"overlapping in the same build", "b1", 10, 50, "x'02'", false},
        {"touching without overlap", "b1", 37, 70, "x'02'", true},
        {"the same span in another build", "b2", 0, 37, "x'02'", true},
        {"the same text in another build", "b2", 100, 140, "x'01'", false},
        {"without a span", "b1", -1, -1, "x'02'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        library("lex", R"SQL(
INSERT INTO meta VALUES ('slug', 'lex'), ('name', 'Lexing');
INSERT INTO documents VALUES (1, 'd1', 'One', '{}', 0), (2, 'd2', 'Two', '{}', 0);
INSERT INTO chunks VALUES (1, 'first', 1, 'b1', 's1', 0, 'text', '[]', '', '[]', 'Lexers make tokens.', 0, 37, '', x'01', 1);
)SQL" + std::string("INSERT INTO chunks VALUES (2, 'second', 2, '") + c.build +
                           "', 's1', 0, 'text', '[]', '', '[]', 'Tokens, tokens.', " + std::to_string(c.start) + ", " +
                           std::to_string(c.end) + ", '', " + c.hash + ", 1);\n");
        books_toml("lex");
        auto ctx = context();
        Result<std::string> found = book_search(*ctx, {"tokens"}, {}, 8);
        ASSERT_TRUE(found) << error_of(found);
        EXPECT_NE(found->find("[S1]"), std::string::npos) << *found;
        EXPECT_EQ(found->find("[S2]") != std::string::npos, c.kept) << *found;
        // Each pass writes the same book name with other rows, so both the library and its index
        // are removed before the next one.
        fs::remove_all(config / "shelf");
        fs::remove_all(config / "books");
    }
}

TEST_F(BooksTools, LongChunksAreReadInPiecesWithExactContinuations)
{
    // hex() of 20000 zero bytes gives 40000 digits 0, each replaced by é. That is 40000 characters
    // but 80000 bytes in UTF-8, so a piece or an offset counted in bytes would fail the checks
    // below.
    library("big", "INSERT INTO meta VALUES ('slug','big');"
                   "INSERT INTO documents VALUES (1,'d','T','{}',0);"
                   "INSERT INTO chunks VALUES (1,'long',1,'b','',0,'text','[]','','[]', replace(hex(zeroblob(20000)),'0','é'),0,0,'',1,1);");
    books_toml("big");
    auto ctx = context();
    const std::string first = book_read(*ctx, "big:long", "chunk", 0).value();
    const std::string stamp = book_stamp(book_open(*ctx, "big").value()->fingerprint);
    const size_t header = std::string("big:long · T · chunk\n").size();
    (void)header;
    // The chunk's text is é throughout, so the last line break followed by a bracket can only
    // start the closing note.
    const size_t tail_at = first.rfind("\n[");
    ASSERT_NE(tail_at, std::string::npos);
    const std::string tail = first.substr(tail_at);
    // Room is kept for the longest note possible, with 40000 in both places. The real note gives
    // the piece's length twice, so with a four-digit length the answer ends two characters short
    // of the limit, and with five digits it fills it.
    EXPECT_EQ(char_count(first), BOOK_ANSWER_CHARS - (char_count("\n[40000 of 40000 characters: book_read id `big:long@" + stamp +
                                                                 "` scope chunk offset 40000 goes on]") - char_count(tail)));
    // The book has no name in its meta table and the chunk has no heading, so the header has an
    // empty name and no path after the scope.
    const size_t piece = char_count(first.substr(0, tail_at)) - char_count("big:long ·  · chunk\n");
    EXPECT_EQ(tail, "\n[" + std::to_string(piece) + " of 40000 characters: book_read id `big:long@" + stamp +
                        "` scope chunk offset " + std::to_string(piece) + " goes on]");
    // The next offset is the length of the first piece, so no character is skipped or read twice.
    // The second answer also ends with a note, because the text is longer than two pieces.
    const std::string next = book_read(*ctx, "big:long@" + stamp, "chunk", piece).value();
    EXPECT_NE(next.find("goes on]"), std::string::npos);
}

} // namespace
} // namespace quarnel::tools::books
