// The books window's operations over a shelf of libraries that sqlite3 writes, books.toml, the
// cached list of online libraries, and an online library that cannot be reached.
#include "tools/books/books_window.h"

#include "tests/support/read_file.h"
#include "tests/tools/books/book_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools::books {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// Each test writes books.toml, shelf databases or a cached list under the fixture's directories,
// then calls the window's operations through a context built over those same directories.
class BooksWindow : public test::BooksDir {
protected:
    // Each call makes a new context, so what it returns after a change comes from the files and
    // not from an earlier context's memory.
    std::shared_ptr<BooksContext> context() { return books_context_new(config, project); }
    void named_library(const std::string& dir, const std::string& title)
    {
        // The title is pasted into a quoted SQL literal, so it must not hold a single quote.
        library(dir, "INSERT INTO meta VALUES ('name', '" + title + "');");
    }
    // An online library that refuses every connection.
    void online(std::string_view address) { std::ofstream(config / "books.toml") << "online = \"" << address << "\"\n"; }
    std::string toml() { return quarnel::test::read_file(config / "books.toml"); }
};

TEST_F(BooksWindow, ShelfRowsComeFirstByTitleAndGoToProgressBeforeTheOnlineList)
{
    online("http://127.0.0.1:1/mcp");
    named_library("b-book", "beta");
    named_library("a-book", "Alpha");
    // With no name row in meta, the library's title falls back to its directory name, here
    // `plain`.
    library("plain", "");
    std::vector<LibraryListing> early;
    Result<LibraryListing> listed =
        libraries_list_with_progress(*context(), [&](const LibraryListing& listing) { early.push_back(listing); });
    ASSERT_TRUE(listed) << error_of(listed);
    const std::vector<LibraryRow> rows{{"a-book", "Alpha", "shelf", 0},
                                       {"b-book", "beta", "shelf", 0},
                                       {"plain", "plain", "shelf", 0}};
    EXPECT_EQ(listed->rows, rows);
    // Progress is called exactly once, with the shelf rows already complete. The refused online
    // library then adds no rows and does not turn the listing into an error.
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].rows, rows);
}

TEST_F(BooksWindow, BothSidesFailingIsOneMessage)
{
    // Both keys go into one write: online() opens the file afresh and would drop the shelf key.
    // The shelf names a directory that was not made, so that side fails too.
    std::ofstream(config / "books.toml") << "online = \"http://127.0.0.1:1/mcp\"\nshelf = \"" << (config / "gone").string()
                                         << "\"\n";
    Result<LibraryListing> listed = libraries_list_with_progress(*context(), [](const LibraryListing&) {});
    ASSERT_FALSE(listed);
    const std::string message = listed.error().message();
    // The shelf's path opens the joined message, `; ` parts the two failures, and the advice on
    // setting a shelf closes it.
    EXPECT_TRUE(message.starts_with((config / "gone").string() + ": ")) << message;
    EXPECT_TRUE(message.ends_with(": press s and give pendrax's shelf (a directory of books)")) << message;
    EXPECT_NE(message.find("; "), std::string::npos) << message;
}

TEST_F(BooksWindow, TheFirstListingOfASessionMayAnswerFromTheCachedOnlineList)
{
    // An endpoint that is refused outright: a listing that asks the online library gets no rows.
    online("ftp://pendrax.invalid/mcp");
    fs::create_directories(config / "books");
    // The shelf exists but is empty, so the rows below can come only from the cached list.
    fs::create_directories(config / "shelf");
    std::ofstream(config / "books" / "web-libraries.tsv")
        << web_libraries_line({"lib1", "First", "s1", " Group one "}) << web_libraries_line({"lib 2", "Spaced", "s2", ""})
        << web_libraries_line({"lib3", "Third\tname", "s3", ""});
    // One context serves both listings, because the second answers differently only after the
    // first was made on it.
    const std::shared_ptr<BooksContext> books = context();
    Result<LibraryListing> first = libraries_list_with_progress(*books, [](const LibraryListing&) {});
    ASSERT_TRUE(first) << error_of(first);
    // `lib 2` is left out for the space in its id. The tab in `Third\tname` became a space when
    // the line was written, the group comes out trimmed, and an empty group leaves just the site's
    // name.
    EXPECT_EQ(first->rows, (std::vector<LibraryRow>{{"web-lib1", "First", "Group one \u00b7 pendrax.dev", 0},
                                                    {"web-lib3", "Third name", "pendrax.dev", 0}}));
    // The second asks the online library, whose address is refused; the shelf is empty.
    Result<LibraryListing> second = libraries_list_with_progress(*books, [](const LibraryListing&) {});
    // An existing empty shelf counts as an answer, so this is an empty listing and not the joint
    // error that a missing shelf gives.
    ASSERT_TRUE(second) << error_of(second);
    EXPECT_TRUE(second->rows.empty());
    // The line's order is id, slug, group, name. A tab, CR or LF inside a field turns into one
    // space each, so a field cannot split the line or shift its columns.
    EXPECT_EQ(web_libraries_line({"a\tb", "n\r\n", "s", "g"}), "a b\ts\tg\tn  \n");
}

TEST_F(BooksWindow, OnlineAnswersGiveTheirLibrariesInOrder)
{
    const std::optional<OnlineJson> answer = online_json_parse(
        R"({"libraries":[{"library_id":"l1","name":"One","group":"g"},{"name":"no id"},{"library_id":"l2","slug":"s2"}]})");
    ASSERT_TRUE(answer);
    // The entry without library_id is skipped. `l2` has no name, so its id stands in as the name,
    // while an absent slug or group stays empty.
    EXPECT_EQ(online_libraries_read(*answer),
              (std::vector<OnlineLibrary>{{"l1", "One", "", "g"}, {"l2", "l2", "s2", ""}}));
    EXPECT_TRUE(online_libraries_read(*online_json_parse(R"({"other":[]})")).empty());
}

TEST_F(BooksWindow, TurningBooksOnRewritesTheProjectsEntry)
{
    const std::shared_ptr<BooksContext> books = context();
    // A valid name stands before the bad one: the whole list must be checked before anything is
    // written, or books.toml would exist after the refusal.
    for (const std::string& bad : {std::string(".."), std::string("a b"), std::string(201, 'x')}) {
        EXPECT_EQ(error_of(set_books_on(books, {"good", bad})), "`" + bad + "` is not a book's name");
        EXPECT_FALSE(fs::exists(config / "books.toml"));
    }
    Result<std::string> note = set_books_on(books, {"beta", "alpha"});
    ASSERT_TRUE(note) << error_of(note);
    EXPECT_EQ(*note, "<note from=\"quarnel\" about=\"books\">The person turned on these books (the others are off): "
                     "beta, alpha. book_search searches them.</note>");
    // The same context sees the change at once, and the books keep the order they were given in,
    // not a sorted one.
    EXPECT_EQ(books_collect_libraries(*books), (std::vector<std::string>{"beta", "alpha"}));
    // A fresh context reads the same from the file.
    EXPECT_EQ(books_collect_libraries(*context()), (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_NE(toml().find("[[project]]"), std::string::npos);

    note = set_books_on(books, {});
    ASSERT_TRUE(note) << error_of(note);
    EXPECT_EQ(*note, "<note from=\"quarnel\" about=\"books\">The person turned off every book: book_search has nothing "
                     "to search.</note>");
    EXPECT_TRUE(books_collect_libraries(*context()).empty());
    // An empty list removes the project's table instead of leaving it with no books.
    EXPECT_EQ(toml().find("[[project]]"), std::string::npos);
}

TEST_F(BooksWindow, TheShelfIsSetClearedOrRefused)
{
    const std::shared_ptr<BooksContext> held = context();
    BooksContext& books = *held;
    EXPECT_EQ(shelf_change(books, "  off "), "books: no shelf \u2014 the books are off");
    EXPECT_EQ(shelf_text(books), (config / "shelf").string());
    // Only the lower-case word `off` clears the shelf. `Off` is taken as a path and refused
    // because no such directory exists.
    const Result<std::string> refused = shelf_change(books, "Off");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Off: no such directory");
    const fs::path other = config / "other shelf";
    fs::create_directories(other);
    // Outer spaces and the line break are trimmed, but the space inside `other shelf` must
    // survive. The directory is made first, since a missing one is refused.
    EXPECT_EQ(shelf_change(books, " " + other.string() + "\n"),
              "books: the shelf is " + other.string() +
                  " \u2014 /books turns books on; a session started without a shelf gets the tools from the next one");
    EXPECT_EQ(shelf_text(books), other.string());
    EXPECT_EQ(shelf_text(*context()), other.string());
}

} // namespace
} // namespace quarnel::tools::books
