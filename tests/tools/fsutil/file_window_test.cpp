/*
 * Checks reading part of a text file, either as a window from a given line or as a tail of the
 * last lines, under a ceiling in bytes. The fixture writes small files whose lines carry their own
 * numbers, so the expected text shows which lines were taken. Whatever part is shown, the line
 * total and the hashes describe the whole file. The rest covers what can't be shown as text, such
 * as binary files and paths that aren't regular files, and locating a fragment in a file that is
 * read for it.
 */
#include "tools/fsutil/file_window.h"

#include "state/hash/xxh64.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

class FileWindowTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_dir / name;
        // The temporary stream is closed at the end of the statement, so the bytes are on file
        // before the path is returned. Writing to a name again replaces its content.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string numbered_lines(int count)
    {
        std::string text;
        for (int i = 1; i <= count; ++i)
            text += "line " + std::to_string(i) + "\n";
        return text;
    }
    quarnel::test::TempDir m_dir;
};

TEST_F(FileWindowTest, EmptyFile)
{
    const FsResult<FileWindow> window = read_file_window(write("e", ""), 0, 0, 1000);
    ASSERT_TRUE(window);
    // An empty window has its last line one before its first: it starts at 1 and ends at 0. Both
    // hashes are then the hash of no bytes.
    EXPECT_EQ(*window, (FileWindow{"", 0, 1, 0, state::xxh64_of(""), state::xxh64_of(""), false}));
}

TEST_F(FileWindowTest, LineCountsWithAndWithoutAFinalLineFeed)
{
    // A final line feed ends the third line and doesn't begin a fourth, so both forms have three
    // lines.
    for (const char* bytes : {"a\nb\nc", "a\nb\nc\n"}) {
        const FsResult<FileWindow> window = read_file_window(write("t", bytes), 0, 0, 1000);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->total_lines, 3u);
        EXPECT_EQ(window->text, bytes);
        EXPECT_EQ(window->first_line, 1u);
        EXPECT_EQ(window->last_line, 3u);
        EXPECT_EQ(window->content_hash, state::xxh64_of(bytes));
        EXPECT_FALSE(window->cut);
    }
}

TEST_F(FileWindowTest, WindowFromALineForSomeLines)
{
    const fs::path path = write("n", numbered_lines(10));
    const FsResult<FileWindow> window = read_file_window(path, 3, 2, 1000);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "line 4\nline 5\n");
    EXPECT_EQ(window->first_line, 4u);
    EXPECT_EQ(window->last_line, 5u);
    EXPECT_EQ(window->total_lines, 10u);
    EXPECT_FALSE(window->cut);
    // A count that overflows with the start reads to the end.
    const FsResult<FileWindow> rest = read_file_window(path, 8, UINT64_MAX, 1000);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->text, "line 9\nline 10\n");
    EXPECT_EQ(rest->last_line, 10u);
}

TEST_F(FileWindowTest, WindowBeyondTheEndIsEmptyWithTheTrueTotal)
{
    const FsResult<FileWindow> window = read_file_window(write("n", numbered_lines(5)), 20, 10, 1000);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "");
    EXPECT_EQ(window->total_lines, 5u);
    // The first line is still the skipped count plus one, 21, and the last is one less, which
    // marks the range as empty. A caller can compare it with the total of 5.
    EXPECT_EQ(window->first_line, 21u);
    EXPECT_EQ(window->last_line, 20u);
}

TEST_F(FileWindowTest, CeilingCutsAtALineEndOrInsideALongFirstLine)
{
    const fs::path path = write("n", numbered_lines(10)); // "line 1\n" is 7 bytes
    const FsResult<FileWindow> window = read_file_window(path, 0, 0, 20);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "line 1\nline 2\n");
    EXPECT_TRUE(window->cut);
    EXPECT_EQ(window->last_line, 2u);
    EXPECT_EQ(window->total_lines, 10u);

    const fs::path long_line = write("l", std::string(100, 'x') + "\nshort\n");
    // The first line alone is longer than the ceiling. Ending at a line end would show nothing, so
    // the line itself is cut at 30 bytes. The rest of the file is still read for the total.
    const FsResult<FileWindow> inside = read_file_window(long_line, 0, 0, 30);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->text, std::string(30, 'x'));
    EXPECT_TRUE(inside->cut);
    EXPECT_EQ(inside->total_lines, 2u);
}

TEST_F(FileWindowTest, CeilingNeverSplitsACharacter)
{
    // "é" is two bytes: a ceiling of 5 inside one long line keeps two whole characters.
    const FsResult<FileWindow> window = read_file_window(write("u", "ééééé\n"), 0, 0, 5);
    ASSERT_TRUE(window);
    // Two characters fill 4 bytes; the fifth byte would be half of the third character.
    EXPECT_EQ(window->text, "éé");
    EXPECT_TRUE(window->cut);
}

TEST_F(FileWindowTest, CeilingZeroMeansNoCap)
{
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "a fairly long line of text number " + std::to_string(i) + "\n";
    const fs::path path = write("big", big);
    const FsResult<FileWindow> window = read_file_window(path, 0, 0, WINDOW_NO_CEILING);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, big);
    EXPECT_FALSE(window->cut);
    EXPECT_EQ(window->last_line, 20000u);
    // A tail of exactly as many lines as the file has must give the same text as the uncapped
    // window.
    const FsResult<FileWindow> tail = read_file_tail(path, 20000, 0, WINDOW_NO_CEILING);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->text, big);
    EXPECT_FALSE(tail->cut);
}

TEST_F(FileWindowTest, WindowSpanningManyBlocks)
{
    // Lines cross the 64 KiB block boundaries; the window starts and ends in later blocks.
    std::string text;
    for (int i = 1; i <= 30000; ++i)
        text += std::to_string(i) + "\n";
    const fs::path path = write("many", text);
    const FsResult<FileWindow> window = read_file_window(path, 19999, 3, 1000);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "20000\n20001\n20002\n");
    EXPECT_EQ(window->first_line, 20000u);
    EXPECT_EQ(window->last_line, 20002u);
    EXPECT_EQ(window->total_lines, 30000u);
    // Both hashes cover all 30000 lines, not the three shown.
    EXPECT_EQ(window->content_hash, state::xxh64_of(text));
    EXPECT_EQ(window->shape_hash, state::ws_fingerprint(text));
}

TEST_F(FileWindowTest, InvalidUtf8IsShownAsReplacement)
{
    // The literal is split because a hex escape takes in every hex digit that follows: "\xffb"
    // would be read as one escape.
    const FsResult<FileWindow> window = read_file_window(write("bad", "a\xff" "b\n"), 0, 0, 1000);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->text, "a\xEF\xBF\xBD" "b\n");
}

TEST_F(FileWindowTest, NulInTheFirst8192BytesIsBinaryLaterIsText)
{
    std::string early(8192, 'a');
    // Index 8191 is the last byte of the first 8192. The second file has its NUL at index 8192,
    // one byte later, and is read as text with the NUL kept in it.
    early[8191] = '\0';
    const FsResult<FileWindow> binary = read_file_window(write("b1", early), 0, 0, 100);
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().kind, FsErrorKind::Binary);

    std::string late(8193, 'a');
    late[8192] = '\0';
    const FsResult<FileWindow> text = read_file_window(write("b2", late), 0, 0, 100000);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.size(), 8193u);
    // The tail applies the same check to the start of the file, even though it shows only the end.
    const FsResult<FileWindow> tail = read_file_tail(write("b3", early), 1, 0, 100);
    ASSERT_FALSE(tail);
    EXPECT_EQ(tail.error().kind, FsErrorKind::Binary);
}

TEST_F(FileWindowTest, WhiteSpaceOnlyChangesKeepTheShapeHash)
{
    // The two files differ only in line ends and indentation, so the exact hash tells them apart
    // and the shape hash doesn't.
    const FsResult<FileWindow> lf = read_file_window(write("lf", "fn x() {\n  y();\n}\n"), 0, 0, 100);
    const FsResult<FileWindow> crlf = read_file_window(write("crlf", "fn x() {\r\n\ty();\r\n}\r\n"), 0, 0, 100);
    ASSERT_TRUE(lf && crlf);
    EXPECT_NE(lf->content_hash, crlf->content_hash);
    EXPECT_EQ(lf->shape_hash, crlf->shape_hash);
}

TEST_F(FileWindowTest, TailShowsTheLastLines)
{
    const fs::path path = write("n", numbered_lines(10));
    // Here the first number is how many lines to count back from the end, the second how many of
    // those to show (0 for all), and the last the ceiling in bytes.
    const FsResult<FileWindow> last3 = read_file_tail(path, 3, 0, 1000);
    ASSERT_TRUE(last3);
    EXPECT_EQ(last3->text, "line 8\nline 9\nline 10\n");
    EXPECT_EQ(last3->first_line, 8u);
    EXPECT_EQ(last3->last_line, 10u);
    EXPECT_FALSE(last3->cut);

    const FsResult<FileWindow> two_of_five = read_file_tail(path, 5, 2, 1000);
    ASSERT_TRUE(two_of_five);
    EXPECT_EQ(two_of_five->text, "line 6\nline 7\n");
    EXPECT_EQ(two_of_five->first_line, 6u);
    EXPECT_EQ(two_of_five->last_line, 7u);
    EXPECT_TRUE(two_of_five->cut);

    const FsResult<FileWindow> more_than_all = read_file_tail(write("s", "a\nb"), 10, 0, 1000);
    ASSERT_TRUE(more_than_all);
    EXPECT_EQ(more_than_all->text, "a\nb");
    EXPECT_EQ(more_than_all->first_line, 1u);
    EXPECT_EQ(more_than_all->last_line, 2u);
}

TEST_F(FileWindowTest, TailCutAtTheCeilingOnACharacterBoundary)
{
    // The last two lines start with one of ten letters, which is over the ceiling of 7, so the
    // text stops inside it. No whole line is shown, and the last line stays one before the first:
    // 1 against 2.
    const FsResult<FileWindow> tail = read_file_tail(write("t", "a\nbbbbbbbbbb\ncc\n"), 2, 0, 7);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->text, "bbbbbbb");
    EXPECT_TRUE(tail->cut);
    EXPECT_EQ(tail->first_line, 2u);
    EXPECT_EQ(tail->last_line, 1u);
}

TEST_F(FileWindowTest, DirectoryMissingAndNonRegularPaths)
{
    const FsResult<FileWindow> dir = read_file_window(m_dir.path(), 0, 0, 100);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, FsErrorKind::IsDirectory);
    const FsResult<FileWindow> missing = read_file_window(m_dir / "nope", 0, 0, 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);
    const FsResult<FileWindow> device = read_file_tail("/dev/null", 1, 0, 100);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, FsErrorKind::NotRegular);
    // A link to a file is read through; a dangling link is not found.
    const fs::path target = write("target", "x\n");
    fs::create_symlink(target, m_dir / "link");
    EXPECT_TRUE(read_file_window(m_dir / "link", 0, 0, 100));
    fs::create_symlink(m_dir / "gone", m_dir / "dangling");
    const FsResult<FileWindow> dangling = read_file_window(m_dir / "dangling", 0, 0, 100);
    ASSERT_FALSE(dangling);
    // On Linux a dangling link is no file at all; a loop of links says so.
    EXPECT_EQ(dangling.error().kind, FsErrorKind::NotFound);
    fs::create_symlink("loop", m_dir / "loop");
    // The link points to itself, so following it fails with the system's own text for a loop
    // rather than as a missing file.
    EXPECT_EQ(read_file_window(m_dir / "loop", 0, 0, 100).error(), FsError::io("Too many levels of symbolic links"));
}

TEST_F(FileWindowTest, ReadAndLocateGivesTheHashAndTheNearReport)
{
    const std::string text = "fn main() {\n    let total = 1;\n}\n";
    const fs::path path = write("main.rs", text);
    const FsResult<LocatedFragment> located = read_file_and_locate(path, "let totl = 1;");
    ASSERT_TRUE(located);
    EXPECT_EQ(located->content_hash, state::xxh64_of(text));
    // The report has to equal one computed straight from the text, which shows that the file's
    // content reaches the search unaltered.
    EXPECT_EQ(located->report, near_report(text, "let totl = 1;"));
    const FsResult<LocatedFragment> missing = read_file_and_locate(m_dir / "none", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FsErrorKind::NotFound);
}

} // namespace
} // namespace quarnel::tools
