// The sessions' marks file: lines read as written by hand (tabs in notes, CR LF, odd pin words),
// saved without the marks that say nothing, and an unreadable file refused rather than emptied.
#include "agent/sessions/marks.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace marks_file_test {

using namespace quarnel;
using namespace quarnel::agent;

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SessionMarks, LinesReadAsTheyStand)
{
    test::TempDir dir;
    write_all(dir / "marks", "a\t1\tnote\twith tab\r\nb\tyes\n\t1\tno id\nno tab at all\nc\t0\n");
    const Result<std::vector<SessionMark>> marks = session_marks_load(dir.path());
    ASSERT_TRUE(marks);
    const std::vector<SessionMark> expected = {{"a", "note\twith tab", true}, {"b", "", false}, {"c", "", false}};
    EXPECT_EQ(*marks, expected);
}

TEST(SessionMarks, SaveDropsSilentMarksAndKeepsOrder)
{
    test::TempDir dir;
    std::vector<SessionMark> marks = {{"a", "", true}, {"a", "second", false}, {"b", "", false}};
    SessionMark& fresh = session_marks_entry(marks, "c");
    fresh.note = "named";
    EXPECT_EQ(&session_marks_entry(marks, "a"), &marks[0]);
    ASSERT_TRUE(session_marks_save(marks, dir.path()));
    EXPECT_EQ(read_all(dir / "marks"), "a\t1\t\na\t0\tsecond\nc\t0\tnamed\n");

    marks = *session_marks_load(dir.path());
    marks[0].pinned = false;
    ASSERT_TRUE(session_marks_save(marks, dir.path()));
    EXPECT_EQ(read_all(dir / "marks"), "a\t0\tsecond\nc\t0\tnamed\n");
}

TEST(SessionMarks, MissingOrForeignFileHoldsNone)
{
    test::TempDir dir;
    EXPECT_TRUE(session_marks_load(dir.path())->empty());
    write_all(dir / "marks", "a\t1\t\xff\xfe\n");
    EXPECT_TRUE(session_marks_load(dir.path())->empty());
}

TEST(SessionMarks, UnreadableFileIsAnError)
{
    // A directory in the file's place reads as an error for every user, root included.
    test::TempDir dir;
    std::filesystem::create_directory(dir / "marks");
    EXPECT_FALSE(session_marks_load(dir.path()));
}

} // namespace marks_file_test
