// The books window (`/books`) in the terminal UI, the whole program in tmux against the scripted
// provider: the shelf's library that the real sqlite3 wrote is listed by its title, Space and
// Enter turn it on for the project in books.toml, and the model's next request carries the note
// that says which books book_search searches; `/books shelf off` answers in the transcript.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/tools/books/book_fixture.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct BooksScreen {
    explicit BooksScreen(const char* script) : provider(script) {}

    TmuxTestProvider provider;
    TmuxQuarnel q;

    void start()
    {
        // The shelf is the configuration directory's own; the online library refuses at once.
        fs::create_directories(q.config_dir() / "shelf" / "guide");
        const ProgramOutput made = tools::books::test::sqlite(
            q.config_dir() / "shelf" / "guide" / "library.sqlite",
            std::string(tools::books::test::LIBRARY_SCHEMA) +
                "INSERT INTO meta VALUES ('slug', 'guide'), ('name', 'The Parser Guide');");
        ASSERT_EQ(made.exit_code, 0) << made.err;
        std::ofstream(q.config_dir() / "books.toml") << "online = \"http://127.0.0.1:1/mcp\"\n";
        fs::create_directories(q.work_dir() / ".git");
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }
};

TEST(BooksWindowProgram, SpaceAndEnterTurnABookOnAndTheModelIsTold)
{
    BooksScreen s(R"([{"text": "noted the books"}])");
    s.start();
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("books \xc2\xb7 ")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("[ ] The Parser Guide")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("0 of 1 on")) << s.q.screen();
    // The online library's failure alone is not reported: the shelf answered.
    ASSERT_TRUE(s.q.wait_screen("Space on/off \xc2\xb7 Enter apply \xc2\xb7 s shelf")) << s.q.screen();

    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[x] The Parser Guide")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("1 of 1 on")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("books on: The Parser Guide")) << s.q.screen();
    const std::string toml = read_file(s.q.config_dir() / "books.toml");
    EXPECT_NE(toml.find("[[project]]"), std::string::npos) << toml;
    EXPECT_NE(toml.find("guide"), std::string::npos) << toml;

    s.line("what can you search?");
    ASSERT_TRUE(s.q.wait_screen("noted the books", 30s)) << s.q.screen();
    const std::string log = s.provider.log();
    EXPECT_NE(log.find("The person turned on these books (the others are off): guide. book_search searches them."),
              std::string::npos)
        << log;

    // Reopened, the window shows the applied checkbox; Esc leaves it unchanged.
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("[x] The Parser Guide")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("[x] The Parser Guide") == std::string::npos; }))
        << s.q.screen();

    s.line("/books shelf off");
    ASSERT_TRUE(s.q.wait_screen("books: no shelf \xe2\x80\x94 the books are off")) << s.q.screen();
    s.line("/books shelf");
    ASSERT_TRUE(s.q.wait_screen("`/books` \xe2\x80\x94 pendrax's books: Space turns one on or off")) << s.q.screen();
}

TEST(BooksWindowProgram, TheShelfEditLineSetsAShelfAndTheTreeIsReadAgain)
{
    BooksScreen s(R"([{"text": "ok"}])");
    s.start();
    const fs::path other = s.q.dir() / "other-shelf";
    fs::create_directories(other / "notes");
    const ProgramOutput made = tools::books::test::sqlite(
        other / "notes" / "library.sqlite",
        std::string(tools::books::test::LIBRARY_SCHEMA) + "INSERT INTO meta VALUES ('name', 'Field Notes');");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("[ ] The Parser Guide")) << s.q.screen();
    s.q.send_keys({"s"});
    ASSERT_TRUE(s.q.wait_screen("Enter \xe2\x80\x94 set the shelf")) << s.q.screen();
    s.q.send_keys({"C-u"});
    s.q.send_keys({"-l", other.string()});
    ASSERT_TRUE(s.q.wait_screen("shelf: " + other.string())) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("books: the shelf is " + other.string())) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("[ ] Field Notes")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("The Parser Guide"), std::string::npos) << s.q.screen();
}

TEST(BooksWindowProgram, APressOnARowSelectsItForSpace)
{
    BooksScreen s(R"([])");
    s.start();
    fs::create_directories(s.q.config_dir() / "shelf" / "atlas");
    const ProgramOutput made = tools::books::test::sqlite(
        s.q.config_dir() / "shelf" / "atlas" / "library.sqlite",
        std::string(tools::books::test::LIBRARY_SCHEMA) +
            "INSERT INTO meta VALUES ('slug', 'atlas'), ('name', 'Atlas of Types');");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("[ ] The Parser Guide")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("[ ] Atlas of Types")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();
    // The lower row, whichever it is, is pressed: Space turns that one on, not the first.
    const std::vector<std::string> lines = s.q.screen_lines();
    size_t parser = 0, atlas = 0;
    for (size_t row = 0; row < lines.size(); ++row) {
        if (lines[row].find("The Parser Guide") != std::string::npos)
            parser = row;
        if (lines[row].find("Atlas of Types") != std::string::npos)
            atlas = row;
    }
    const std::string lower = parser > atlas ? "The Parser Guide" : "Atlas of Types";
    const std::string upper = parser > atlas ? "Atlas of Types" : "The Parser Guide";
    ASSERT_TRUE(press_on(s.q, lower)) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[x] " + lower)) << s.q.screen();
    EXPECT_NE(s.q.screen().find("[ ] " + upper), std::string::npos) << s.q.screen();
    // A press on the window's top line changes nothing.
    ASSERT_TRUE(press_on(s.q, "1 of 2 on")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[ ] " + lower)) << s.q.screen();
}

} // namespace
} // namespace quarnel::test
