// The shelf side of the books: books.toml written whole (and read back by our own parser), the
// shelf changed or cleared, the shelf's books listed by the naming rules, and the upkeep's sweep
// of the index folder.
#include "tools/books/books_shelf.h"

#include "tests/tools/books/book_fixture.h"

#include <cstdlib>
#include <thread>

namespace books_shelf_test {

using namespace quarnel;
using namespace quarnel::tools::books;
using quarnel::tools::books::test::BooksDir;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ShelfDir : public BooksDir {
protected:
    void SetUp() override
    {
        BooksDir::SetUp();
        // The named lock lives in the data directory.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_data = old;
        setenv("XDG_DATA_HOME", (config / "data").c_str(), 1);
        context = books_context_new(config, project);
    }
    void TearDown() override
    {
        if (old_data)
            setenv("XDG_DATA_HOME", old_data->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::optional<std::string> old_data;
    std::shared_ptr<BooksContext> context;
};

TEST(BooksToml, WrittenWholeAndReadBack)
{
    BooksConfig config;
    config.shelf = R"(C:\books "mine")";
    config.online = "https://example.test/mcp";
    config.projects = {{"/w/one", "pendrax", {"a", "b.c"}}, {"/w/two", "other", {}}};
    const std::string text = books_toml_write(config);
    EXPECT_EQ(text, "# pendrax's shelf and the books on, per project (F3 \xE2\x86\x92 Books, /books).\n"
                    "# Written by quarnel.\n"
                    "shelf = \"C:\\\\books \\\"mine\\\"\"\n"
                    "online = \"https://example.test/mcp\"\n"
                    "\n[[project]]\npath = \"/w/one\"\nserver = \"pendrax\"\nbooks = \"a b.c\"\n"
                    "\n[[project]]\npath = \"/w/two\"\nserver = \"other\"\nbooks = \"\"\n");
    EXPECT_EQ(books_config_parse(text), config);
    EXPECT_EQ(books_toml_write({}), "# pendrax's shelf and the books on, per project (F3 \xE2\x86\x92 Books, /books).\n"
                                    "# Written by quarnel.\n");
}

// What Python's tomllib reads from the text, as sorted JSON.
std::string tomllib_json(const std::string& text)
{
    quarnel::test::TempDir dir;
    const fs::path path = dir / "books.toml";
    std::ofstream(path, std::ios::binary) << text;
    const auto read = quarnel::test::run_program(
        quarnel::test::python3_path(),
        {.args = {"-c", "import sys, json, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), "
                        "sort_keys=True))",
                  path.string()}});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// Names that hold quotes, backslashes, line breaks and control characters stay one value each:
// none can close its string and add a key (a second shelf, say) of its own.
TEST(BooksToml, EveryValueIsOneBasicStringThatCannotAddAKey)
{
    struct Case {
        const char* what;
        BooksConfig config;
        const char* json;
    };
    const Case cases[] = {
        {"a line break and a key in the server name",
         {{{"/w", "x\"\nshelf = \"/evil", {"a"}}}, std::nullopt, std::nullopt},
         R"({"project": [{"books": "a", "path": "/w", "server": "x\"\nshelf = \"/evil"}]})"},
        {"a quote and a table header in the shelf",
         {{}, std::string("/s\"\n[[project]]\npath = \"/x"), std::nullopt},
         R"({"shelf": "/s\"\n[[project]]\npath = \"/x"})"},
        {"control characters, a tab and a backslash",
         {{{"C:\\w\t\x01", "pen\x7f" "drax", {}}}, std::nullopt, std::string("https://e.test/\r")},
         "{\"online\": \"https://e.test/\\r\", \"project\": [{\"books\": \"\", \"path\": \"C:\\\\w\\t\\u0001\", "
         "\"server\": \"pen\\u007fdrax\"}]}"},
        {"non-ASCII text as it is",
         {{{"/w/\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8", "pendrax", {"b.c", "d-e"}}}, std::nullopt, std::nullopt},
         "{\"project\": [{\"books\": \"b.c d-e\", \"path\": \"/w/\\u043a\\u043d\\u0438\\u0433\\u0438\", \"server\": \"pendrax\"}]}"},
    };
    for (const Case& c : cases) {
        const std::string text = books_toml_write(c.config);
        EXPECT_EQ(tomllib_json(text), std::string(c.json) + "\n") << c.what << "\n" << text;
        // Our own reader gives back what was written.
        EXPECT_EQ(books_config_parse(text), c.config) << c.what;
    }
}

// A books.toml an editor saved with a byte order mark and CR LF line ends reads as the plain one,
// and a shelf change keeps the project of its first line.
TEST_F(ShelfDir, AByteOrderMarkBeforeTheFirstLineIsNoPartOfIt)
{
    const BooksConfig want{{{"/w/one", "pendrax", {"a", "b"}}}, std::nullopt, std::nullopt};
    EXPECT_EQ(books_config_parse("\xEF\xBB\xBF[[project]]\r\npath = \"/w/one\"\r\nbooks = \"a b\"\r\n"), want);
    EXPECT_EQ(books_config_parse("\xEF\xBB\xBFshelf = \"/s\"\r\n").shelf, "/s");

    std::ofstream(config / "books.toml", std::ios::binary) << "\xEF\xBB\xBF[[project]]\r\npath = \"/w/one\"\r\nbooks = \"a b\"\r\n";
    const fs::path shelf = config / "elsewhere";
    fs::create_directories(shelf);
    EXPECT_EQ(books_shelf_set(*context, shelf), std::nullopt);
    const BooksConfig written = books_config_parse(read_all(config / "books.toml"));
    EXPECT_EQ(written.shelf, shelf.string());
    EXPECT_EQ(written.projects, want.projects);
}

TEST_F(ShelfDir, ShelfSetClearedAndRefused)
{
    // No books.toml yet: it is made with the comment lines and the shelf.
    const fs::path shelf = config / "elsewhere";
    fs::create_directories(shelf);
    EXPECT_EQ(books_shelf_set(*context, shelf), std::nullopt);
    EXPECT_NE(read_all(config / "books.toml").find("shelf = \"" + shelf.string() + "\"\n"), std::string::npos);
    EXPECT_EQ(books_config_load(*context).shelf, shelf.string());

    // Clearing keeps the projects.
    books_toml("a b", "shelf = \"" + shelf.string() + "\"\n");
    EXPECT_EQ(books_shelf_set(*context, std::nullopt), std::nullopt);
    const BooksConfig cleared = books_config_parse(read_all(config / "books.toml"));
    EXPECT_FALSE(cleared.shelf);
    ASSERT_EQ(cleared.projects.size(), 1u);
    EXPECT_EQ(cleared.projects[0].books, (std::vector<std::string>{"a", "b"}));

    // A file or a missing path is no shelf, and nothing changes.
    const std::string before = read_all(config / "books.toml");
    std::ofstream(config / "a-file") << "x";
    for (const fs::path& bad : {config / "a-file", config / "missing"}) {
        EXPECT_EQ(books_shelf_set(*context, bad), bad.string() + ": no such directory");
        EXPECT_EQ(read_all(config / "books.toml"), before);
    }
}

TEST_F(ShelfDir, OnlyNamedFoldersWithALibraryAreBooks)
{
    const fs::path shelf = config / "shelf";
    for (const char* name : {"good-1", "also.ok_2", "...", "has blank", "no-library", "library-is-dir"})
        fs::create_directories(shelf / name);
    for (const char* name : {"good-1", "also.ok_2", "...", "has blank"})
        std::ofstream(shelf / name / "library.sqlite") << "x";
    fs::create_directories(shelf / "library-is-dir" / "library.sqlite");
    std::ofstream(shelf / "loose-file") << "x";
    Result<std::vector<ShelfBook>> listed = books_shelf_list(*context);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> names;
    for (const ShelfBook& book : *listed)
        names.push_back(book.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"also.ok_2", "good-1"}));

    books_toml("", "shelf = \"" + (config / "gone").string() + "\"\n");
    context = books_context_new(config, project);
    Result<std::vector<ShelfBook>> missing = books_shelf_list(*context);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with((config / "gone").string() + ": ")) << missing.error().message();
}

TEST(BooksIndex, TemporaryNames)
{
    // The build's own names carry the process id and the counter apart ("guide.v2.tmp4128-0003").
    for (const char* name : {"a.v2.book.tmp", "a.v2.book.tmp123", "x.tmp0", "guide.v2.tmp4128-0003"})
        EXPECT_TRUE(book_index_temp_name(name)) << name;
    for (const char* name : {"a.v2.book", "a.tmp1x", "a.tmpx", "tmp", "a.tmp-1", "a.tmp1-", "a.tmp1-2-3"})
        EXPECT_FALSE(book_index_temp_name(name)) << name;
}

TEST_F(ShelfDir, UpkeepSweepsStaleIndexFiles)
{
    const fs::path shelf = config / "shelf";
    fs::create_directories(shelf / "kept");
    std::ofstream(shelf / "kept" / "library.sqlite") << "x";
    const fs::path index_dir = config / "books";
    fs::create_directories(index_dir);
    const fs::path current = book_index_path(index_dir, "kept");
    const fs::path old_version = index_dir / "kept.v1.book";
    const fs::path old_temp = index_dir / "kept.v2.book.tmp123";
    const fs::path new_temp = index_dir / "kept.v2.book.tmp7";
    const fs::path other = index_dir / "notes.txt";
    for (const fs::path& path : {current, old_version, old_temp, new_temp, other})
        std::ofstream(path) << "x";
    fs::last_write_time(old_temp, fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(new_temp, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    books_upkeep(*context);
    EXPECT_TRUE(fs::exists(current));
    EXPECT_FALSE(fs::exists(old_version));
    EXPECT_FALSE(fs::exists(old_temp));
    EXPECT_TRUE(fs::exists(new_temp));
    EXPECT_TRUE(fs::exists(other));

    // With no books on the shelf every index file goes; here on the upkeep's own thread.
    fs::remove_all(shelf / "kept");
    ASSERT_TRUE(books_upkeep_start(context));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(current) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(current));
}

} // namespace books_shelf_test
