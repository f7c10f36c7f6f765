// The books through the built program: `quarnel -p` against the scripted provider in a project
// whose books.toml names a library that the real sqlite3 wrote; the model is offered book_search
// and book_read only there, and the search builds the book's index file on the way.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/tools/books/book_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using quarnel::test::OneshotProvider;
using quarnel::test::oneshot_last_message_content;
using quarnel::test::oneshot_offered_tool_names;
using quarnel::test::ProgramOutput;

const std::string GUIDE_ROWS = R"SQL(
INSERT INTO meta VALUES ('slug', 'guide'), ('name', 'The Parser Guide'), ('generation', '-1');
INSERT INTO documents VALUES (1, 'd1', 'Parsing', '{"source_url":"https://example.invalid/parsing"}', 0);
INSERT INTO chunks VALUES (1, 'intro', 1, 'b1', 's1', 0, 'text', '["article"]', 'Introduction', '["Guide","Intro"]',
  'A parser reads tokens and builds trees.', 0, 39, '', x'0102', 1);
)SQL";

struct BooksHome : quarnel::test::OneshotHome {
    explicit BooksHome(const std::string& rows = GUIDE_ROWS)
        : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-books"}}, {}, true})
    {
        fs::create_directories(work() / ".git");
        config = dir / "config/quarnel";
        fs::create_directories(config / "shelf/guide");
        const ProgramOutput made = quarnel::tools::books::test::sqlite(
            config / "shelf/guide/library.sqlite", std::string(quarnel::tools::books::test::LIBRARY_SCHEMA) + rows);
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    void books_toml(const fs::path& project) const
    {
        std::ofstream(config / "books.toml") << "shelf = \"" << (config / "shelf").string() << "\"\n\n[[project]]\npath = \""
                                             << fs::canonical(project).string() << "\"\nserver = \"pendrax\"\nbooks = \"guide\"\n";
    }
    ProgramOutput run(const OneshotProvider& provider) const
    {
        return quarnel({"-p", "read the books", "--model", "test-model@openai", "--url",
                        provider.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", "yolo"}});
    }
    fs::path config;
};

TEST(OneshotBooks, SearchAndReadAProjectsBook)
{
    BooksHome home;
    home.books_toml(home.work());
    OneshotProvider provider("chat", R"([{"tool":"book_search","args":{"queries":["parser"]}},
                                         {"tool":"book_read","args":{"id":"guide"}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    const std::string names = oneshot_offered_tool_names(provider.log());
    EXPECT_NE(names.find("book_search"), std::string::npos) << names;
    EXPECT_NE(names.find("book_read"), std::string::npos) << names;

    const std::string found = oneshot_last_message_content(provider.log(), 1);
    EXPECT_TRUE(found.starts_with("[S1] guide:")) << found;
    EXPECT_NE(found.find("A parser reads tokens"), std::string::npos) << found;
    EXPECT_NE(oneshot_last_message_content(provider.log(), 2).find("an id is `book:source_id`, as book_search gives it"), std::string::npos)
        << oneshot_last_message_content(provider.log(), 2);

    std::ifstream index(home.config / "books/guide.v2.book", std::ios::binary);
    ASSERT_TRUE(index) << "the search left no index file";
    char head[12] = {};
    index.read(head, sizeof head);
    EXPECT_EQ(std::string(head, 8), "qnlbook1");
    uint32_t version = 0;
    std::memcpy(&version, head + 8, 4);
    EXPECT_EQ(version, 2u); // little-endian
}

// A library's ordinals at the ends of their range: each chunk has one neighbour side, and reading
// its neighbours neither wraps round to the other end nor fails.
TEST(OneshotBooks, NeighboursAtTheEndsOfTheOrdinalsAreTheChunkAlone)
{
    BooksHome home(R"SQL(
INSERT INTO meta VALUES ('slug', 'guide'), ('name', 'The Parser Guide'), ('generation', '-1');
INSERT INTO documents VALUES (1, 'd1', 'Parsing', '{}', 0);
INSERT INTO chunks VALUES (1, 'first', 1, 'b1', 's1', -9223372036854775808, 'text', '["article"]', 'H', '["G"]',
  'alpha parser words', 0, 18, '', x'01', 1);
INSERT INTO chunks VALUES (2, 'last', 1, 'b1', 's1', 9223372036854775807, 'text', '["article"]', 'H', '["G"]',
  'omega parser words', 0, 18, '', x'02', 1);
)SQL");
    home.books_toml(home.work());
    OneshotProvider provider("chat", R"([{"tool":"book_read","args":{"id":"guide:first","scope":"neighbors"}},
                                         {"tool":"book_read","args":{"id":"guide:last","scope":"neighbors"}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    const std::string first = oneshot_last_message_content(provider.log(), 1);
    EXPECT_NE(first.find("alpha parser words"), std::string::npos) << first;
    EXPECT_EQ(first.find("omega"), std::string::npos) << first;
    const std::string last = oneshot_last_message_content(provider.log(), 2);
    EXPECT_NE(last.find("omega parser words"), std::string::npos) << last;
    EXPECT_EQ(last.find("alpha"), std::string::npos) << last;
}

// Chunks whose passages overlap in one build of a book are one hit: the search shows the passage
// once; the same span in another build is another passage.
TEST(OneshotBooks, OverlappingChunksOfOneBuildAreOneHit)
{
    BooksHome home(R"SQL(
INSERT INTO meta VALUES ('slug', 'guide'), ('name', 'The Lexer Guide'), ('generation', '1');
INSERT INTO documents VALUES (1, 'd1', 'Lexing', '{}', 0), (2, 'd2', 'Lexing again', '{}', 0);
INSERT INTO chunks VALUES (1, 'w1', 1, 'b1', 's1', 0, 'text', '[]', '', '[]',
  'Lexers split source text into tokens.', 0, 37, '', x'01', 1);
INSERT INTO chunks VALUES (2, 'w2', 1, 'b1', 's1', 1, 'text', '[]', '', '[]',
  'source text into tokens, for the parser.', 14, 54, '', x'02', 1);
INSERT INTO chunks VALUES (3, 'w3', 2, 'b2', 's1', 0, 'text', '[]', '', '[]',
  'Lexers in the second build make tokens too.', 0, 43, '', x'03', 1);
)SQL");
    home.books_toml(home.work());
    OneshotProvider provider("chat", R"([{"tool":"book_search","args":{"queries":["tokens"]}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string found = oneshot_last_message_content(provider.log(), 1);
    const bool w1 = found.find("guide:w1 ") != std::string::npos;
    const bool w2 = found.find("guide:w2 ") != std::string::npos;
    EXPECT_NE(w1, w2) << found;
    EXPECT_NE(found.find("guide:w3 "), std::string::npos) << found;
    EXPECT_EQ(found.find("[S3]"), std::string::npos) << found;
}

// A books.toml an editor saved with a byte order mark and CR LF line ends: its first line, the
// shelf, still says where the project's book is.
TEST(OneshotBooks, AFileSavedWithAByteOrderMarkKeepsItsShelf)
{
    BooksHome home;
    // Away from the default shelf, so that only the file's shelf line finds the book.
    fs::rename(home.config / "shelf", home.config / "my-shelf");
    std::ofstream(home.config / "books.toml", std::ios::binary)
        << "\xEF\xBB\xBFshelf = \"" << (home.config / "my-shelf").string() << "\"\r\n\r\n[[project]]\r\npath = \""
        << fs::canonical(home.work()).string() << "\"\r\nserver = \"pendrax\"\r\nbooks = \"guide\"\r\n";
    OneshotProvider provider("chat", R"([{"tool":"book_search","args":{"queries":["parser"]}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string found = oneshot_last_message_content(provider.log(), 1);
    EXPECT_TRUE(found.starts_with("[S1] guide:")) << found;
}

TEST(OneshotBooks, AProjectWithoutBooksIsNotOfferedTheTools)
{
    BooksHome home;
    fs::create_directories(home.dir / "elsewhere");
    home.books_toml(home.dir / "elsewhere");
    OneshotProvider provider("chat", R"([{"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string names = oneshot_offered_tool_names(provider.log());
    EXPECT_NE(names.find("read"), std::string::npos) << names;
    EXPECT_EQ(names.find("book_"), std::string::npos) << names;
}

} // namespace

// A search whose words no chunk holds together still finds the chunks with some of them, and an
// identifier the book lists for a chunk finds that chunk although its text never names it.
TEST(OneshotBooks, RelaxedWordsAndIdentifiersFindTheirChunks)
{
    BooksHome home;
    const ProgramOutput more = quarnel::tools::books::test::sqlite(
        home.config / "shelf/guide/library.sqlite",
        "INSERT INTO chunks VALUES (2, 'xml', 1, 'b1', 's2', 0, 'text', '[]', 'Classes', '[\"Guide\",\"Classes\"]',"
        " 'The class handles documents.', 40, 68, 'xmlparser', 7, 1);"
        "INSERT INTO chunks VALUES (3, 'other', 1, 'b1', 's3', 0, 'text', '[]', 'Other', '[]',"
        " 'Nothing relevant here.', 69, 91, '', 8, 1);");
    ASSERT_EQ(more.exit_code, 0) << more.err;
    home.books_toml(home.work());
    OneshotProvider provider("chat", R"([{"tool":"book_search","args":{"queries":["XmlParser"]}},
                                         {"tool":"book_search","args":{"queries":["parser documents"]}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string by_identifier = oneshot_last_message_content(provider.log(), 1);
    EXPECT_TRUE(by_identifier.starts_with("[S1] guide:xml")) << by_identifier;
    EXPECT_EQ(by_identifier.find("Nothing relevant"), std::string::npos) << by_identifier;
    const std::string relaxed = oneshot_last_message_content(provider.log(), 2);
    EXPECT_NE(relaxed.find("guide:intro"), std::string::npos) << relaxed;
    EXPECT_NE(relaxed.find("guide:xml"), std::string::npos) << relaxed;
    EXPECT_EQ(relaxed.find("guide:other"), std::string::npos) << relaxed;
}

// A library that Python's sqlite3 keeps in write-ahead mode, left with one chunk committed and one
// written to the log inside a transaction that never commits: only the committed one is found.
TEST(OneshotBooks, AnUncommittedChunkInTheLogIsNotFound)
{
    BooksHome home;
    const fs::path db = home.config / "shelf/wal/library.sqlite";
    fs::create_directories(db.parent_path());
    const ProgramOutput made = quarnel::test::run_python(
        "import os, sqlite3, sys\n"
        "db = '" + db.string() + "'\n"
        "con = sqlite3.connect(db, isolation_level=None)\n"
        "con.execute('PRAGMA journal_mode=WAL')\n"
        "con.execute('PRAGMA wal_autocheckpoint=0')\n"
        "con.executescript(sys.stdin.read())\n"
        "con.execute('BEGIN')\n"
        "con.execute(\"INSERT INTO meta VALUES ('slug', 'wal'), ('name', 'The Log Book')\")\n"
        "con.execute(\"INSERT INTO documents VALUES (1, 'd1', 'Logs', '{}', 0)\")\n"
        "con.execute(\"INSERT INTO chunks VALUES (1, 'kept', 1, 'b1', 's1', 0, 'text', '[]', 'Kept', '[]',"
        " 'The committed walrus chunk.', 0, 27, '', x'01', 1)\")\n"
        "con.execute('COMMIT')\n"
        "committed = os.path.getsize(db + '-wal')\n"
        "con.execute('PRAGMA cache_size=1')\n"
        "con.execute('BEGIN')\n"
        "con.execute(\"INSERT INTO chunks VALUES (2, 'lost', 1, 'b1', 's2', 0, 'text', '[]', 'Lost', '[]',"
        " 'The uncommitted zebra chunk. ' || hex(randomblob(60000)), 0, 27, '', x'02', 1)\")\n"
        "print('spilled' if os.path.getsize(db + '-wal') > committed else 'not spilled', flush=True)\n"
        "os._exit(0)\n",
        std::string(quarnel::tools::books::test::LIBRARY_SCHEMA));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The transaction's pages reached the log without a commit frame.
    ASSERT_EQ(made.out, "spilled\n") << made.err;
    std::ofstream(home.config / "books.toml") << "shelf = \"" << (home.config / "shelf").string() << "\"\n\n[[project]]\npath = \""
                                              << fs::canonical(home.work()).string()
                                              << "\"\nserver = \"pendrax\"\nbooks = \"wal\"\n";
    OneshotProvider provider("chat", R"([{"tool":"book_search","args":{"queries":["zebra"]}},
                                         {"tool":"book_search","args":{"queries":["walrus"]}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string zebra = oneshot_last_message_content(provider.log(), 1);
    EXPECT_EQ(zebra.find("wal:lost"), std::string::npos) << zebra;
    EXPECT_EQ(zebra.find("zebra chunk"), std::string::npos) << zebra;
    const std::string walrus = oneshot_last_message_content(provider.log(), 2);
    EXPECT_TRUE(walrus.starts_with("[S1] wal:kept")) << walrus;
    EXPECT_NE(walrus.find("The committed walrus chunk."), std::string::npos) << walrus;
}

// A pipe named as the log of a library in write-ahead mode is read as an empty log: the search
// answers from the library itself instead of waiting for a writer of the pipe.
TEST(OneshotBooks, APipeInPlaceOfTheLogIsNotWaitedOn)
{
    BooksHome home;
    const fs::path db = home.config / "shelf/guide/library.sqlite";
    ASSERT_EQ(quarnel::tools::books::test::sqlite(db, "PRAGMA journal_mode=WAL;").exit_code, 0);
    ASSERT_EQ(mkfifo((db.string() + "-wal").c_str(), 0600), 0);
    home.books_toml(home.work());
    OneshotProvider provider("chat", R"([{"tool":"book_search","args":{"queries":["parser"]}},
                                         {"text":"Done"}])");
    const ProgramOutput run = home.run(provider);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    const std::string found = oneshot_last_message_content(provider.log(), 1);
    EXPECT_TRUE(found.starts_with("[S1] guide:intro")) << found;
}
