// Path completion after "@": the word at the cursor, listing order against Python's, hidden
// entries, links, escapes, HOME and the listing cache.

#include "app/app_state.h"
#include "keys/key_outcomes.h"
#include "keys/path_completion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "keys/command_menu.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "app/command_menu_state.h"

namespace quarnel::keys {
namespace path_completion_cases {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The temporary stream closes at the end of the statement, so the file exists when touch returns.
// The parent directory must already be there, as a stream creates none.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// A project: src/main.c, src/math.h, src/Zeta/, .hidden, and the menu based there.
struct Project {
    quarnel::test::TempDir dir;
    app::AppState state;
    Project()
    {
        // This creates src as well as Zeta, so it has to come before the files put into src.
        fs::create_directories(dir / "src/Zeta");
        touch(dir / "src/main.c");
        touch(dir / "src/math.h");
        touch(dir / ".hidden");
        // Relative words are listed from this directory, not from the one the test program was
        // started in.
        state.command_menu->working_dir = dir.path();
    }
    // Replaces the whole input, puts the cursor at its end and runs the menu update, as if the
    // text had just been typed. The result is the names in row order, or nothing when the path
    // menu is not showing. State is kept between calls, so the cache and the selection carry over.
    Names type(std::string_view text)
    {
        state.input.text = std::string(text);
        state.input.cursor = text.size();
        command_menu_update(state);
        Names out;
        // Rows are indexes into the listing, already filtered and in display order. They are read
        // as such just for the path menu.
        if (state.command_menu->kind == app::MenuKind::Path)
            for (uint32_t index : state.command_menu->rows)
                out.push_back(state.command_menu->listing[index].name);
        return out;
    }
};

// Python's order of a directory's names: sorted(os.listdir(), key=os.fsencode), each shown with
// "/" after a directory. With `slash_in_key` the "/" takes part in the sorting, as in the menu.
Names python_order(const fs::path& dir, bool slash_in_key = false)
{
    // The directory goes in through standard input, so its name needs no quoting inside the
    // script.
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(
        std::string("import os, sys\n"
                    "d = sys.stdin.read()\n"
                    "shown = lambda n: n + ('/' if os.path.isdir(os.path.join(d, n)) else '')\n") +
            (slash_in_key ? "names = sorted(os.listdir(d), key=lambda n: os.fsencode(shown(n)))\n"
                          : "names = sorted(os.listdir(d), key=os.fsencode)\n") +
            "for n in names:\n"
            "    print(shown(n))\n",
        dir.string());
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // The output is split into lines, so names with a line break cannot be compared this way.
    return quarnel::test::output_lines(out.out);
}

TEST(PathCompletion, ListsTheDirectoryInPythonsByteOrder)
{
    Project project;
    // Bytes are compared, so "Z" (0x5A) comes before "m" (0x6D).
    EXPECT_EQ(project.type("see @src/"), (Names{"Zeta/", "main.c", "math.h"}));
    EXPECT_EQ(project.type("see @src/"), python_order(project.dir / "src"));
    EXPECT_EQ(project.type("see @src/ma"), (Names{"main.c", "math.h"}));
    // Matching respects case: "z" does not find Zeta/.
    EXPECT_EQ(project.type("see @src/z"), Names{});
    // Hidden entries stay out until the typed part itself begins with a dot, as in the next line.
    EXPECT_EQ(project.type("@"), (Names{"src/"}));
    EXPECT_EQ(project.type("@."), (Names{".hidden"}));
    EXPECT_EQ(project.state.command_menu->kind, app::MenuKind::Path);
}

TEST(PathCompletion, OrderMatchesPythonForTrickyNames)
{
    Project project;
    // The accented name begins with byte 0xC3 and so sorts after every ASCII name; "10" comes
    // before "9", since digits are compared as characters.
    for (const char* name : {"foo.txt", "a", "B", "_x", "\xc3\xa9t\xc3\xa9", "foo-bar", "10", "9"})
        touch(project.dir / "src" / name);
    // After the common "foo" the next bytes are "-" (0x2D), "." (0x2E) and "/" (0x2F), which gives
    // foo-bar, foo.txt, foo/.
    fs::create_directories(project.dir / "src/foo");
    // The shown name, "/" included, is the sort key: a directory that is a prefix of other
    // names sorts after "foo-bar" and "foo.txt", where Python's bare names would put it first.
    const Names listed = project.type("@src/");
    EXPECT_EQ(listed, python_order(project.dir / "src", true));
    // The two orders must differ here. Otherwise these names would not show which key the menu
    // sorts by.
    EXPECT_NE(listed, python_order(project.dir / "src"));
    // Z before a, and foo.txt before foo/.
    const auto at = [&](std::string_view name) { return std::find(listed.begin(), listed.end(), name) - listed.begin(); };
    EXPECT_LT(at("Zeta/"), at("a"));
    EXPECT_LT(at("foo.txt"), at("foo/"));
}

// The target decides about the "/": the link to Zeta gets one, the link to a file does not. A link
// whose target is missing is still listed, as a plain name.
TEST(PathCompletion, LinksToDirectoriesCountAsDirectories)
{
    Project project;
    fs::create_directory_symlink(project.dir / "src/Zeta", project.dir / "src/link");
    fs::create_symlink(project.dir / "src/nowhere", project.dir / "src/dangling");
    fs::create_symlink(project.dir / "src/main.c", project.dir / "src/filelink");
    EXPECT_EQ(project.type("@src/"), (Names{"Zeta/", "dangling", "filelink", "link/", "main.c", "math.h"}));
}

// Such names are left out whole rather than shown in a cleaned form, so the list is just the three
// ordinary entries. The cases are two escape sequences, the control character U+009B written in
// UTF-8, and a byte that is not valid UTF-8.
TEST(PathCompletion, SkipsNamesThatAreNotTerminalSafe)
{
    Project project;
    touch(project.dir / "src/esc\x1b[31mred");
    touch(project.dir / "src/osc\x1b]52;c;aGk=\x07");
    touch(project.dir / "src/c1\xc2\x9b");
    touch(project.dir / "src/bad\xff");
    EXPECT_EQ(project.type("@src/"), (Names{"Zeta/", "main.c", "math.h"}));
}

TEST(PathCompletion, EscapedSpacesStayInTheWord)
{
    Project project;
    fs::create_directories(project.dir / "My Docs");
    touch(project.dir / "My Docs/notes.md");
    EXPECT_EQ(project.type("read @My\\ Docs/"), (Names{"notes.md"}));
    // Without the backslash the blank ends the word. The word at the cursor is then "Docs/", which
    // has no "@", so the menu closes.
    EXPECT_EQ(project.type("read @My Docs/"), Names{});
    EXPECT_FALSE(app::command_menu_open(*project.state.command_menu));
}

TEST(PathCompletion, TildeMeansHomeOnlyWhenHomeIsSet)
{
    Project project;
    quarnel::test::TempDir home;
    touch(home / "in_home");
    // A directory really named "~" shows what the word means once HOME is gone: an ordinary name
    // below the project.
    fs::create_directories(project.dir / "~");
    touch(project.dir / "~/in_project");
    const char* saved = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("HOME", home.path().c_str(), 1);
    EXPECT_EQ(project.type("@~/"), (Names{"in_home"}));
    ::unsetenv("HOME");
    // The word is the same as before, so without this mark the listing of the home directory could
    // come from the cache.
    project.state.command_menu->listing_stale = true;
    EXPECT_EQ(project.type("@~/"), (Names{"in_project"}));
    // The environment belongs to the whole test program, so the old value is put back for later
    // tests.
    if (old)
        ::setenv("HOME", old->c_str(), 1);
}

TEST(PathCompletion, ListingsComeFromTheCacheUntilATurnFinishes)
{
    Project project;
    EXPECT_EQ(project.type("@src/"), (Names{"Zeta/", "main.c", "math.h"}));
    // Listing the project root in between shows that the cache still has src after another
    // directory was shown.
    EXPECT_EQ(project.type("@"), (Names{"src/"}));
    touch(project.dir / "src/new.txt"); // not seen: src comes from the cache
    EXPECT_EQ(project.type("@src/"), (Names{"Zeta/", "main.c", "math.h"}));
    // The test sets the mark by hand. The next update reads the directory again and clears the
    // mark, so one mark causes one fresh read.
    project.state.command_menu->listing_stale = true;
    EXPECT_EQ(project.type("@src/"), (Names{"Zeta/", "main.c", "math.h", "new.txt"}));
    EXPECT_FALSE(project.state.command_menu->listing_stale);
}

TEST(PathCompletion, AtMostTenThousandEntriesAreExamined)
{
    quarnel::test::TempDir dir;
    // Five files more than the budget, so a listing without the limit would be longer than the
    // expected size.
    for (int i = 0; i < 10005; ++i)
        touch(dir / ("f" + std::to_string(i)));
    EXPECT_EQ(dir_listing_read(dir.path()).size(), DIR_LISTING_BUDGET);
}

TEST(PathCompletion, MissingDirectoryGivesNoRows)
{
    Project project;
    // A directory that cannot be found is no error: the list is empty and the menu closed.
    EXPECT_EQ(project.type("@nope/"), Names{});
    EXPECT_FALSE(app::command_menu_open(*project.state.command_menu));
}

TEST(PathCompletion, SelectionFollowsTheEntryWhileFiltering)
{
    Project project;
    project.type("@src/");
    // The selection belongs to the entry, not to the row number. Typing "m" removes Zeta/, and
    // math.h moves from row 2 to row 1 with the selection on it.
    project.state.command_menu->selected_row = 2; // math.h
    project.type("@src/m");
    EXPECT_EQ(project.state.command_menu->selected_row, 1u);
}

TEST(PathCompletion, TabAcceptsARow)
{
    Project project;
    project.type("look at @sr");
    command_menu_keys(project.state, {console::KeyCode::plain(console::KeyTag::Tab), console::MOD_NONE});
    // A directory is completed without a blank behind it, so the next update can list its content.
    EXPECT_EQ(project.state.input.text, "look at @src/");
    EXPECT_EQ(project.type("look at @src/"), (Names{"Zeta/", "main.c", "math.h"}));
    project.state.command_menu->selected_row = 1;
    // Enter is the line editor's here (it submits the prompt); Tab completes.
    EXPECT_TRUE(outcome_is(
        command_menu_keys(project.state, {console::KeyCode::plain(console::KeyTag::Enter), console::MOD_NONE}),
        OUTCOME_NOT_HANDLED));
    command_menu_keys(project.state, {console::KeyCode::plain(console::KeyTag::Tab), console::MOD_NONE});
    // Row 1 is main.c. A file ends the word, so a blank is added after it.
    EXPECT_EQ(project.state.input.text, "look at @src/main.c ");
}

TEST(PathCompletion, TabEscapesBlanksAndLeavesNoBlankAfterADirectory)
{
    Project project;
    // Here "My Docs" is a plain file, so the completed text ends with a blank; the blank inside
    // the name gets a backslash, which keeps it one word when read again.
    touch(project.dir / "My Docs");
    project.type("@My");
    command_menu_keys(project.state, {console::KeyCode::plain(console::KeyTag::Tab), console::MOD_NONE});
    EXPECT_EQ(project.state.input.text, "@My\\ Docs ");
    project.type("see @sr");
    command_menu_keys(project.state, {console::KeyCode::plain(console::KeyTag::Tab), console::MOD_NONE});
    EXPECT_EQ(project.state.input.text, "see @src/");
    // The part after the last "/" is replaced up to the word's end, past the cursor.
    project.state.input.text = "see @src/mXX now";
    // Offset 10 lies right after the "m", so "m" is the filter and main.c the first match, while
    // "XX" still belongs to the word.
    project.state.input.cursor = 10;
    command_menu_update(project.state);
    ASSERT_EQ(project.state.command_menu->kind, app::MenuKind::Path);
    command_menu_keys(project.state, {console::KeyCode::plain(console::KeyTag::Tab), console::MOD_NONE});
    EXPECT_EQ(project.state.input.text, "see @src/main.c now");
    // The name starts at offset 9 and has 6 bytes: 9 + 6 = 15. A blank already follows the word,
    // so no second one is added.
    EXPECT_EQ(project.state.input.cursor, 15u);
}

// The result is the byte offset of the "@" and the text between it and the cursor; what follows
// the cursor is left out. In "x @src/a" with the cursor at 5 that is "sr".
TEST(AtTokenAtCursor, FindsTheWordEndingAtTheCursor)
{
    EXPECT_EQ(at_token_at_cursor("x @src/a", 8), (AtToken{2, "src/a"}));
    EXPECT_EQ(at_token_at_cursor("x @src/a", 5), (AtToken{2, "sr"}));
    EXPECT_EQ(at_token_at_cursor("@", 1), (AtToken{0, ""}));
    EXPECT_EQ(at_token_at_cursor("@My\\ Docs", 9), (AtToken{0, "My\\ Docs"}));
    // The no-break space takes two bytes in UTF-8, so the "@" is at 3. It separates words like an
    // ordinary blank.
    EXPECT_EQ(at_token_at_cursor("a\u00a0@b", 5), (AtToken{3, "b"}));
    EXPECT_EQ(at_token_at_cursor("x @src ", 7), std::nullopt);
    // The "@" must begin the word, so a mail address opens no menu. Just above, a blank before the
    // cursor has ended the word, and below, the cursor is still in front of the "@".
    EXPECT_EQ(at_token_at_cursor("mail@x", 6), std::nullopt);
    EXPECT_EQ(at_token_at_cursor("@x", 0), std::nullopt);
}

TEST(PathUnescape, BackslashTakesTheNextCharacter)
{
    EXPECT_EQ(path_unescape("My\\ Docs/"), "My Docs/");
    EXPECT_EQ(path_unescape("a\\\\b"), "a\\b");
    // A backslash with nothing after it stays, so a half-typed escape is not lost.
    EXPECT_EQ(path_unescape("end\\"), "end\\");
}

} // namespace
} // namespace quarnel::keys
