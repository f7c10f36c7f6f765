// Session marks: the `marks` file read and written as its lines say, and a change that leaves a
// mark neither pinned nor noted removes its line.
#include "agent/sessions/marks.h"

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as written on platforms that translate line ends. The stream is a
// temporary, so the file is closed before the caller loads it.
void marks_write_file(const fs::path& dir, const std::string& text) { std::ofstream(dir / "marks", std::ios::binary) << text; }

TEST(SessionMarks, LinesReadAsTheirFieldsSay)
{
    // A line is id, pin and note, split at the first two tabs; later tabs belong to the note. Only
    // "1" pins, a missing note is empty, and a line without a tab or with an empty id is dropped.
    // Repeated ids stay separate marks in file order.
    const struct {
        const char* name;
        std::string file;
        std::vector<SessionMark> marks;
    } cases[] = {
        {"a note keeps its tabs", "s1\t1\tfix\tthe tests\n", {{"s1", "fix\tthe tests", true}}},
        {"a pin word other than 1", "s2\tyes\n", {{"s2", "", false}}},
        {"Windows line ends", "s1\t1\tone\r\ns2\t0\ttwo\r\n", {{"s1", "one", true}, {"s2", "two", false}}},
        {"no tab, empty id, blank line", "lonely\n\t1\tx\n\ns3\t1\t\n", {{"s3", "", true}}},
        {"the same id twice", "s1\t1\ta\ns1\t0\tb\n", {{"s1", "a", true}, {"s1", "b", false}}},
        {"no newline at the end", "s1\t0\tlast", {{"s1", "last", false}}},
        {"not UTF-8", "s1\t1\t\xff\n", {}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        marks_write_file(dir.path(), c.file);
        EXPECT_EQ(session_marks_load(dir.path()), c.marks) << c.name;
    }
    test::TempDir empty;
    EXPECT_TRUE(session_marks_load(empty.path()).empty()) << "no file";
}

TEST(SessionMarks, APinSetAndClearedComesAndGoes)
{
    test::TempDir dir;
    marks_write_file(dir.path(), "old\t1\tkept\nodd\tx\n");
    std::vector<SessionMark> marks = session_marks_load(dir.path());
    // The entry is added when missing and returned by reference, so the assignment changes the
    // list itself.
    session_marks_entry(marks, "new").pinned = true;
    ASSERT_TRUE(session_marks_save(marks, dir.path()).has_value());
    EXPECT_EQ(test::read_file(dir.path() / "marks"), "old\t1\tkept\nnew\t1\t\n") << "the malformed line is dropped";

    marks = session_marks_load(dir.path());
    session_marks_entry(marks, "new").pinned = false;
    // Clearing the pin leaves the entry in the list; it is the save that leaves out a mark with
    // neither pin nor note.
    EXPECT_EQ(marks.size(), 2u) << "found, not added again";
    ASSERT_TRUE(session_marks_save(marks, dir.path()).has_value());
    EXPECT_EQ(test::read_file(dir.path() / "marks"), "old\t1\tkept\n");

    marks.clear();
    ASSERT_TRUE(session_marks_save(marks, dir.path()).has_value());
    EXPECT_EQ(test::read_file(dir.path() / "marks"), "") << "no marks: an empty file";
}

TEST(SessionMarks, ALineBreakInANoteCannotMakeAMarkOfItsOwn)
{
    test::TempDir dir;
    // The line break is saved as a space. Kept as it was, it would start a second line that loads
    // as a pinned mark "forged". The tabs may stay, being past the second one. An id containing a
    // tab would be split on reading, so that mark is not written, and the save still succeeds.
    std::vector<SessionMark> marks = {{"s1", "first\nforged\t1\tpinned", false}, {"bad\tid", "x", true}};
    ASSERT_TRUE(session_marks_save(marks, dir.path()).has_value());
    EXPECT_EQ(session_marks_load(dir.path()), (std::vector<SessionMark>{{"s1", "first forged\t1\tpinned", false}}));
}

TEST(SessionMarks, ASaveIntoAMissingDirectoryIsAnError)
{
    test::TempDir dir;
    std::vector<SessionMark> marks = {{"s1", "n", true}};
    // The failure has to reach the caller through the result, since otherwise the marks would be
    // lost unnoticed.
    EXPECT_FALSE(session_marks_save(marks, dir.path() / "missing").has_value());
}

} // namespace
} // namespace quarnel::agent
