// The books window (`/books`) in the terminal UI, the whole program in tmux against the scripted
// provider: the shelf's library that the real sqlite3 wrote is listed by its title, Space and
// Enter turn it on for the project in books.toml, and the model's next request carries the note
// that says which books book_search searches; `/books shelf off` answers in the transcript.
#include <gtest/gtest.h>

#include "state/fs/path_key.h"
#include "tests/support/process_group.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tools/books/book_fixture.h"
#include "tests/tui/tmux_harness.h"
#include "text/unicode_lower.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct BooksScreen {
    explicit BooksScreen(const char* script) : provider(script) {}

    TmuxTestProvider provider;
    TmuxQuarnel q;

    // `books_toml` follows the online library's address in books.toml.
    void start(const std::string& books_toml = "", const std::string& lang = "en")
    {
        // The shelf is the configuration directory's own; the online library refuses at once.
        fs::create_directories(q.config_dir() / "shelf" / "guide");
        const ProgramOutput made = tools::books::test::sqlite(
            q.config_dir() / "shelf" / "guide" / "library.sqlite",
            std::string(tools::books::test::LIBRARY_SCHEMA) +
                "INSERT INTO meta VALUES ('slug', 'guide'), ('name', 'The Parser Guide');");
        ASSERT_EQ(made.exit_code, 0) << made.err;
        std::ofstream(q.config_dir() / "books.toml") << "online = \"http://127.0.0.1:1/mcp\"\n" << books_toml;
        fs::create_directories(q.work_dir() / ".git");
        TmuxStart start;
        start.cols = 120;
        start.rows = 40;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", lang}};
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

// In a Russian UI the window's key line is shown in Russian, in its hint row and in its F1 sheet,
// and so is the notice that the shelf is gone; the tree's own texts stay as built.
TEST(BooksWindowProgram, TheKeyLineFollowsTheUiLanguage)
{
    BooksScreen s(R"([{"text": "ok"}])");
    s.start("", "ru");
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("[ ] The Parser Guide")) << s.q.screen();
    const std::string russian = "\xe2\x86\x91\xe2\x86\x93 \xe2\x80\x94 \xd0\xb2\xd1\x8b\xd0\xb1\xd1\x80\xd0\xb0\xd1\x82\xd1\x8c";
    EXPECT_TRUE(s.q.wait_screen(russian)) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("r read again"), std::string::npos) << s.q.screen();
    s.q.send_keys({"F1"});
    ASSERT_TRUE(s.q.wait_screen("\xd0\xbf\xd0\xb5\xd1\x80\xd0\xb5\xd1\x87\xd0\xb8\xd1\x82\xd0\xb0\xd1\x82\xd1\x8c")) << s.q.screen();
    // Esc closes the sheet, then the window beneath it.
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("[ ] The Parser Guide")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("[ ] The Parser Guide") == std::string::npos; }))
        << s.q.screen();
    // The shelf taken away is told in the UI language too.
    s.line("/books shelf off");
    ASSERT_TRUE(s.q.wait_screen("books: \xd0\xbf\xd0\xbe\xd0\xbb\xd0\xba\xd0\xb8 \xd0\xbd\xd0\xb5\xd1\x82")) << s.q.screen();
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

// A shelf book more, named as its library says.
void books_shelf_book(const fs::path& shelf, const std::string& slug, const std::string& name)
{
    fs::create_directories(shelf / slug);
    const ProgramOutput made = tools::books::test::sqlite(
        shelf / slug / "library.sqlite",
        std::string(tools::books::test::LIBRARY_SCHEMA) + "INSERT INTO meta VALUES ('slug', '" + slug + "'), ('name', '" +
            name + "');");
    ASSERT_EQ(made.exit_code, 0) << made.err;
}

// In a Russian UI the window's title, counts, shelf line and hints are Russian, and so are the
// notices of a shelf refused, a shelf set and books turned on.
TEST(BooksWindowProgram, TheShelfAndTheCountsFollowTheUiLanguage)
{
    BooksScreen s(R"([{"text": "ok"}])");
    s.start("", "ru");
    const fs::path empty = s.q.dir() / "empty-shelf";
    fs::create_directories(empty);
    const fs::path other = s.q.dir() / "other-shelf";
    books_shelf_book(other, "notes", "Field Notes");
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("[ ] The Parser Guide")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("книги · ")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("вкл. 0 из 1")) << s.q.screen();

    const auto set_shelf = [&s](const std::string& path) {
        s.q.send_keys({"s"});
        ASSERT_TRUE(s.q.wait_screen("Enter — задать полку · Esc — назад")) << s.q.screen();
        s.q.send_keys({"C-u"});
        s.q.send_keys({"-l", path});
        ASSERT_TRUE(s.q.wait_screen("полка: " + path)) << s.q.screen();
        s.q.send_keys({"Enter"});
    };
    set_shelf((s.q.dir() / "nowhere").string());
    ASSERT_TRUE(s.q.wait_screen((s.q.dir() / "nowhere").string() + ": нет такого каталога")) << s.q.screen();
    set_shelf(empty.string());
    ASSERT_TRUE(s.q.wait_screen("books: полка — " + empty.string() + " · /books включает книги")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("на полке нет книг")) << s.q.screen();
    set_shelf(other.string());
    ASSERT_TRUE(s.q.wait_screen("[ ] Field Notes")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("вкл. 1 из 1")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("books: включены: Field Notes")) << s.q.screen();
    const std::string screen = s.q.screen();
    for (const char* english : {"the shelf is", "no such directory", "of 1 on", "books on:", "shelf: "})
        EXPECT_EQ(screen.find(english), std::string::npos) << english << "\n" << screen;
}

// A books.toml that cannot be read is left as it is, and the refusal names it once: as a folder
// where the file should be, and as a file too large to be a shelf's settings.
TEST(BooksWindowProgram, ABooksFileThatCannotBeReadIsNamedOnceAndKept)
{
    BooksScreen s(R"([{"text": "ok"}])");
    s.start();
    const fs::path toml = s.q.config_dir() / "books.toml";
    const fs::path other = s.q.dir() / "other-shelf";
    fs::create_directories(other);
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string said;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::remove(toml); fs::create_directories(toml / "inside"); }, ": not a regular file"},
        {"too large", [&] { fs::remove_all(toml); std::ofstream(toml) << std::string(2 << 20, '#'); },
         ": the file is too large"},
    };
    for (const Case& c : cases) {
        c.make();
        s.line("/books shelf " + other.string());
        ASSERT_TRUE(s.q.wait_screen(toml.string() + c.said)) << c.what << "\n" << s.q.screen();
        EXPECT_EQ(s.q.screen().find(toml.string() + ": " + toml.string()), std::string::npos) << c.what << "\n"
                                                                                              << s.q.screen();
    }
    EXPECT_EQ(fs::file_size(toml), size_t(2 << 20));
}

// Books turned on over a books.toml that became a folder: the refusal names it once, and the
// folder stays as it was.
TEST(BooksWindowProgram, BooksTurnedOnOverABooksFileThatCannotBeReadNameItOnce)
{
    BooksScreen s(R"([{"text": "ok"}])");
    s.start();
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("[ ] The Parser Guide")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[x] The Parser Guide")) << s.q.screen();
    const fs::path toml = s.q.config_dir() / "books.toml";
    fs::remove(toml);
    fs::create_directories(toml / "inside");
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen(toml.string() + ": not a regular file")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find(toml.string() + ": " + toml.string()), std::string::npos) << s.q.screen();
    EXPECT_TRUE(fs::is_directory(toml / "inside"));
}

// In a Russian UI a second shelf change while the first still waits for books.toml (another
// program holds its lock) is refused in Russian.
TEST(BooksWindowProgram, ASecondShelfChangeIsRefusedInTheUiLanguage)
{
    BooksScreen s(R"([{"text": "ok"}])");
    s.start("", "ru");
    const fs::path other = s.q.dir() / "other-shelf";
    fs::create_directories(other);
    // books.toml's lock lives in the data directory under a name made from the config path.
    const std::string key = text::unicode_lowercase(fs::canonical(s.q.config_dir()).native());
    const fs::path locks = s.q.dir() / "data" / "quarnel" / "locks";
    const fs::path lock = locks / (state::lock_name_for_key(key) + ".lock");
    fs::create_directories(locks);
    const fs::path held = s.q.dir() / "held";
    // The holder ends by itself after 20 s at the latest; the test ends it sooner.
    const std::string holder = "nohup flock '" + lock.string() + "' sh -c 'echo $$ > \"" + held.string() +
                               ".pid\"; touch \"" + held.string() + "\"; exec sleep 20' >/dev/null 2>&1 &";
    ASSERT_EQ(run_program("/bin/sh", {{"-c", holder}, {}, {}, {}, {}}).exit_code, 0);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return fs::exists(held); }, 10s));
    s.line("/books shelf " + other.string());
    s.line("/books shelf off");
    // "books: дождитесь"
    EXPECT_TRUE(s.q.wait_screen("books: \xd0\xb4\xd0\xbe\xd0\xb6\xd0\xb4\xd0\xb8\xd1\x82\xd0\xb5\xd1\x81\xd1\x8c")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("wait for the current change"), std::string::npos) << s.q.screen();
    if (const int pid = std::atoi(read_file(held.string() + ".pid").c_str()); pid > 0)
        (void)signal_own_process(pid, s.q.dir().string(), SIGTERM);
}

// In a Russian UI a screen too low for the window asks for room under the window's own Russian
// name, as its title gives it.
TEST(BooksWindowProgram, TheRequestForRoomNamesTheWindowInTheUiLanguage)
{
    BooksScreen s(R"([{"text": "ok"}])");
    s.start("", "ru");
    s.line("/books");
    ASSERT_TRUE(s.q.wait_screen("книги · ")) << s.q.screen();
    s.q.tmux({"resize-window", "-t", "q", "-x", "120", "-y", "4"});
    ASSERT_TRUE(s.q.wait_screen("книги: увеличьте окно; Esc закрывает")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("books:"), std::string::npos) << s.q.screen();
}

// The tree with books on the shelf and in the online library's groups (from its day-old list, so
// nothing is asked of the network): titles that share a prefix gather under it, the groups fold
// with Left and Right and open by themselves when a book under them is on, Space on a heading
// turns all its books on and then off, a chosen book no list holds stands under "not on the
// shelf", F1 shows the window's keys, reading again keeps what the person sees, and a press on a
// heading folds and unfolds it.
TEST(BooksWindowProgram, TheTreeGathersPrefixesAndGroupsAndItsKeysFoldAndTurnThemOn)
{
    BooksScreen s(R"([{"text": "ok"}])");
    const fs::path shelf = s.q.config_dir() / "shelf";
    books_shelf_book(shelf, "fg1", "Field Guide \xE2\x80\x94 Part 1");
    books_shelf_book(shelf, "fg2", "Field Guide \xE2\x80\x94 Part 2");
    books_shelf_book(shelf, "lone", "Lone \xE2\x80\x94 Only");
    fs::create_directories(s.q.config_dir() / "books");
    std::ofstream(s.q.config_dir() / "books" / "web-libraries.tsv")
        << "r1\trust-own\tLanguages\tRust \xE2\x80\x94 Ownership\n"
        << "r2\trust-traits\tLanguages\tRust \xE2\x80\x94 Traits\n"
        << "m1\tmake\tTools\tMake Manual\n";
    // A book chosen for this project earlier that no list holds any more, and one of a group.
    s.start("\n[[project]]\npath = \"" + s.q.work_dir().string() + "\"\nserver = \"pendrax\"\nbooks = \"gone web-m1\"\n");
    s.line("/books");
    // The shelf's books at the top, the two parts of one title under their prefix, a lone part
    // with its whole title; the groups with their counts, the one with a book on open.
    ASSERT_TRUE(s.q.wait_screen("\xe2\x96\xbe [x] not on the shelf \xC2\xB7 1 of 1 on")) << s.q.screen();
    const auto shown = [&](const std::string& text) { return s.q.screen().find(text) != std::string::npos; };
    for (const std::string_view row :
         {"\xe2\x80\xba \xe2\x96\xb8 [ ] Field Guide \xC2\xB7 Part 1, Part 2", "    [ ] Lone \xE2\x80\x94 Only",
          "    [ ] The Parser Guide", "  \xe2\x96\xb8 [ ] Languages \xC2\xB7 pendrax.dev \xC2\xB7 2",
          "  \xe2\x96\xbe [x] Tools \xC2\xB7 pendrax.dev \xC2\xB7 1 of 1 on", "      [x] Make Manual", "      [x] gone", "2 of 8 on"})
        EXPECT_TRUE(shown(std::string(row))) << row << "\n" << s.q.screen();

    // Right opens the prefix; Left on one of its books goes up to it, and again folds it.
    s.q.send_keys({"Right"});
    ASSERT_TRUE(s.q.wait_screen("      [ ] Part 2")) << s.q.screen();
    s.q.send_keys({"Down"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba     [ ] Part 1")) << s.q.screen();
    s.q.send_keys({"Left"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba \xe2\x96\xbe [ ] Field Guide")) << s.q.screen();
    s.q.send_keys({"Left"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba \xe2\x96\xb8 [ ] Field Guide")) << s.q.screen();
    EXPECT_FALSE(shown("Part 2\n")) << s.q.screen();

    // Space on a group turns all of its books on, and again all of them off.
    s.q.send_keys({"Down", "Down", "Down"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba \xe2\x96\xb8 [ ] Languages")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[x] Languages \xC2\xB7 pendrax.dev \xC2\xB7 2 of 2 on")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("4 of 8 on")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[ ] Languages \xC2\xB7 pendrax.dev \xC2\xB7 2")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("2 of 8 on")) << s.q.screen();
    // Inside the group, the two Rust titles gather under their prefix one level deeper.
    s.q.send_keys({"Right"});
    ASSERT_TRUE(s.q.wait_screen("    \xe2\x96\xb8 [ ] Rust \xC2\xB7 Ownership, Traits")) << s.q.screen();
    s.q.send_keys({"Down", "Space"});
    ASSERT_TRUE(s.q.wait_screen("[x] Rust \xC2\xB7 Ownership, Traits")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("[x] Languages \xC2\xB7 pendrax.dev \xC2\xB7 2 of 2 on")) << s.q.screen();

    // F1 shows the keys; Esc goes back to the window.
    s.q.send_keys({"F1"});
    // (the sheet wraps the line before its last words)
    ASSERT_TRUE(s.q.wait_screen("\xe2\x94\x82 Esc close ")) << s.q.screen();
    EXPECT_TRUE(shown("\xe2\x86\x91\xe2\x86\x93 choose \xC2\xB7 \xe2\x86\x92\xe2\x86\x90 open/fold \xC2\xB7 Space on/off "
                      "\xC2\xB7 Enter apply \xC2\xB7 s shelf \xC2\xB7 r read again \xC2\xB7"))
        << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !shown("\xe2\x94\x82 Esc close "); })) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("4 of 8 on")) << s.q.screen();

    // Read again: the checkboxes not yet applied, the folding and the selection stay.
    s.q.send_keys({"r"});
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba   \xe2\x96\xb8 [x] Rust \xC2\xB7 Ownership, Traits")) << s.q.screen();
    EXPECT_TRUE(shown("\xe2\x96\xb8 [ ] Field Guide")) << s.q.screen();
    EXPECT_TRUE(shown("4 of 8 on")) << s.q.screen();

    // A press on a heading selects it and folds it, another unfolds it.
    ASSERT_TRUE(shown("      [x] Make Manual")) << s.q.screen();
    ASSERT_TRUE(press_on(s.q, "Tools \xC2\xB7 pendrax.dev")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba \xe2\x96\xb8 [x] Tools \xC2\xB7 pendrax.dev \xC2\xB7 1 of 1 on")) << s.q.screen();
    EXPECT_FALSE(shown("Make Manual")) << s.q.screen();
    ASSERT_TRUE(press_on(s.q, "Tools \xC2\xB7 pendrax.dev")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("      [x] Make Manual")) << s.q.screen();

    // Enter applies what the tree holds, the chosen book no list holds among it.
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("books on: ")) << s.q.screen();
    const std::string toml = read_file(s.q.config_dir() / "books.toml");
    for (const std::string_view key : {"web-r1", "web-r2", "web-m1", "gone"})
        EXPECT_NE(toml.find(key), std::string::npos) << key << "\n" << toml;
    EXPECT_EQ(toml.find("fg1"), std::string::npos) << toml;
}

} // namespace
} // namespace quarnel::test
