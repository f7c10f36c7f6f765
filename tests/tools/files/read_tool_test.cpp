/*
 * Runs the read tool on real files in a temporary directory and checks both what it answers and
 * what it remembers. A call goes through read_tool_run with a shared context, whose working
 * directory resolves relative names and whose read set receives the hashes of files read. The
 * tests cover windows, several targets in one call, clipping, failures and images. Images depend
 * on an attachment maker installed outside the context, so the tests that install one also take it
 * out again.
 */
#include "tools/files/file_tools.h"

#include "state/hash/xxh64.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/files/checkpoints.h"
#include "tools/files/read_attachment.h"
#include "tools/files/read_set.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

namespace {

// Each test gets its own directory, read set and checkpoint store, so nothing remembered by one
// read leaks into another test.
class ReadToolTest : public ::testing::Test {
protected:
    ReadToolTest()
    {
        context.working_dir = dir.path();
        context.read_set = std::make_shared<ReadSet>();
        context.checkpoints = std::make_shared<CheckpointStore>();
    }

    // A file of `count` lines "line N".
    std::string put_lines(const std::string& name, int count)
    {
        // The text is returned as well as written, so a test can hash exactly the bytes that are
        // on disk.
        std::string text;
        for (int i = 1; i <= count; ++i)
            text += "line " + std::to_string(i) + "\n";
        std::ofstream(dir / name, std::ios::binary) << text;
        return text;
    }

    // Both ends are included: lines_text(7, 206) is 200 lines.
    static std::string lines_text(int first, int last)
    {
        std::string text;
        for (int i = first; i <= last; ++i)
            text += "line " + std::to_string(i) + "\n";
        return text;
    }

    ToolOutcome read(json::ToolArgs args) { return read_tool_run(context, args); }
    static json::ToolArgs path_arg(std::string path) { return {{"path", std::move(path)}}; }

    quarnel::test::TempDir dir;
    ToolContext context;
};


TEST_F(ReadToolTest, MissingPathIsAMalformedCall)
{
    // A path of the wrong type counts as missing; the number is not turned into a file name.
    ToolOutcome outcome = read({{"path", int64_t(3)}});
    EXPECT_EQ(outcome.text, "a required argument is missing: path");
    EXPECT_TRUE(outcome.is_error);
    EXPECT_TRUE(outcome.malformed_call);
}

TEST_F(ReadToolTest, WholeFileIsRecordedInTheReadSet)
{
    const std::string text = put_lines("a.txt", 3);
    ToolOutcome outcome = read(path_arg("a.txt"));
    EXPECT_EQ(outcome.text, text);
    EXPECT_FALSE(outcome.is_error);
    const std::string key = (dir / "a.txt").string();
    EXPECT_EQ(outcome.touched_file, key);
    // The record pairs the lines shown, 1 to 3, with the hash of the file's bytes.
    EXPECT_EQ(outcome.read_window, (ReadRecord{key, {{1, 3}}, state::xxh64_of(text)}));
    EXPECT_EQ(readset_lookup(*context.read_set, key), (ReadEntry{state::xxh64_of(text), true, state::ws_fingerprint(text)}));
}

TEST_F(ReadToolTest, WindowFormsOfThePath)
{
    put_lines("a.txt", 300);
    // No file of the whole name: a window, without the 200-line minimum.
    EXPECT_EQ(read(path_arg("a.txt:10-20")).text, lines_text(10, 20));
    // A start without an end runs for 200 lines, 7 + 200 - 1 = 206, and the blank after the colon
    // is accepted.
    EXPECT_EQ(read(path_arg("a.txt: 7")).text, lines_text(7, 206));
    // A file whose name ends in a colon and digits is that file.
    std::ofstream(dir / "b.txt:5") << "itself\n";
    EXPECT_EQ(read(path_arg("b.txt:5")).text, "itself\n");
}

TEST_F(ReadToolTest, OffsetAndLimit)
{
    put_lines("long.txt", 1000);
    put_lines("short.txt", 150);
    EXPECT_EQ(read({{"path", std::string("long.txt")}, {"limit", int64_t(5)}}).text, lines_text(1, 200));
    EXPECT_EQ(read({{"path", std::string("short.txt")}, {"limit", int64_t(5)}}).text, lines_text(1, 150));
    // A negative offset counts back from the end: 1000 - 20 = 980 lines are skipped and 981 is the
    // first shown.
    EXPECT_EQ(read({{"path", std::string("long.txt")}, {"offset", int64_t(-20)}}).text, lines_text(981, 1000));
    EXPECT_EQ(read({{"path", std::string("long.txt")}, {"offset", std::string("500")}, {"limit", std::string("300")}}).text,
              lines_text(501, 800));
}

TEST_F(ReadToolTest, ClippedWindowSaysHowManyLinesThereAre)
{
    put_lines("a.txt", 100);
    // The file is 792 bytes, well over this budget, so the read has to clip it.
    context.output_budget = 100;
    ToolOutcome outcome = read(path_arg("a.txt"));
    EXPECT_TRUE(outcome.text.ends_with("\n… the file is clipped, lines in all: 100")) << outcome.text;
    // The budget covers the closing notice too, not just the lines of the file.
    EXPECT_LE(outcome.text.size(), 100u);
}

TEST_F(ReadToolTest, SeveralTargetsEachUnderItsHeader)
{
    put_lines("a.txt", 50);
    put_lines("b.txt", 3);
    // One argument carries four targets, one a line: two that can be shown, a missing file and a
    // window past the end. The failures get a header of their own and do not turn the whole call
    // into an error.
    ToolOutcome outcome = read(path_arg("a.txt:2-3\nb.txt\nmissing.txt\na.txt:60-70"));
    EXPECT_FALSE(outcome.is_error);
    EXPECT_EQ(outcome.text, "== a.txt:2-3 of 50 ==\nline 2\nline 3\n== b.txt:1-3 of 3 ==\nline 1\nline 2\nline 3\n"
                            "== missing.txt: there is no such file ==\n== a.txt: no such lines, 50 in all ==\n");
    // Only the two targets that showed lines leave a record.
    ASSERT_EQ(outcome.read_records.size(), 2u);
    EXPECT_EQ(outcome.read_records[0].ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 3}}));
    EXPECT_EQ(outcome.touched_file, (dir / "a.txt").string());

    // After a comma a bare range belongs to the path before it.
    ToolOutcome comma = read(path_arg("a.txt:1-1,5-6"));
    EXPECT_EQ(comma.text, "== a.txt:1-1 of 50 ==\nline 1\n== a.txt:5-6 of 50 ==\nline 5\nline 6\n");

    // With no target readable the call as a whole is an error.
    ToolOutcome none = read(path_arg("x.txt\ny.txt"));
    EXPECT_TRUE(none.is_error);
    EXPECT_TRUE(none.read_records.empty());
}

TEST_F(ReadToolTest, TooManyTargetsOrASymbolWithSeveral)
{
    std::string many;
    // One more than the cap. The newline after the last name does not count as an eighteenth
    // target.
    for (int i = 0; i < 17; ++i)
        many += "f" + std::to_string(i) + ".txt\n";
    ToolOutcome outcome = read(path_arg(many));
    EXPECT_EQ(outcome.text, "at most 16 windows a read, 17 asked");
    EXPECT_TRUE(outcome.malformed_call);
    ToolOutcome symbol = read({{"path", std::string("a.txt\nb.txt")}, {"symbol", std::string("main")}});
    EXPECT_EQ(symbol.text, "`symbol` goes with one path");
    EXPECT_TRUE(symbol.malformed_call);
}

TEST_F(ReadToolTest, FailedReadForgetsTheFile)
{
    put_lines("a.txt", 2);
    read(path_arg("a.txt"));
    const fs::path key = dir / "a.txt";
    ASSERT_TRUE(readset_lookup(*context.read_set, key));
    fs::remove(key);
    // The same name is now a directory, so the read fails; the entry of the old file must go, or
    // it would describe bytes that are no longer there.
    fs::create_directory(key);
    ToolOutcome outcome = read(path_arg("a.txt"));
    EXPECT_EQ(outcome.text, "a.txt: this is a directory");
    EXPECT_TRUE(outcome.is_error);
    EXPECT_FALSE(readset_lookup(*context.read_set, key));
}

TEST_F(ReadToolTest, ImagesBecomeAttachmentsThroughTheInstalledMaker)
{
    // Eight signature bytes and 16 zeros make the 24 bytes that the maker below reports as
    // byte_size.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, '\0');
    std::ofstream(dir / "pic.png", std::ios::binary) << png;
    std::ofstream(dir / "pic.dat", std::ios::binary) << png;
    // No maker is installed yet, so the image is refused instead of being shown as text.
    ToolOutcome unavailable = read(path_arg("pic.png"));
    EXPECT_EQ(unavailable.text, "pic.png: attachments of read: not available yet");
    EXPECT_TRUE(unavailable.is_error);

    read_attachment_maker_install([](const fs::path& path, std::string_view) -> Result<std::optional<ToolAttachment>> {
        ai::ImageBlock image;
        image.width = 1;
        image.height = 1;
        image.byte_size = 24;
        image.path = path.string();
        return std::optional<ToolAttachment>(image);
    });
    // Plant an entry so that the later look-up can show that attaching an image forgets it.
    readset_record(*context.read_set, dir / "pic.png", 1, false, 0);
    ToolOutcome attached = read(path_arg("pic.png"));
    EXPECT_FALSE(attached.is_error) << attached.text;
    EXPECT_TRUE(attached.attachment);
    EXPECT_TRUE(attached.text.starts_with("pic.png: image 1×1")) << attached.text;
    EXPECT_FALSE(readset_lookup(*context.read_set, dir / "pic.png"));
    // Under another extension it is read as text first: binary, then attached.
    ToolOutcome binary = read(path_arg("pic.dat"));
    EXPECT_TRUE(binary.attachment);
    // The maker is not part of the context and would stay installed for the tests that follow.
    read_attachment_maker_install({});
}

// A pipe or a device under an image's name is no attachment: it is refused as the plain read
// refuses it, without the maker opening it (a pipe would keep it waiting for a writer).
TEST_F(ReadToolTest, APipeNamedLikeAnImageIsRefusedNotAttached)
{
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    bool made = false;
    read_attachment_maker_install([&](const fs::path&, std::string_view) -> Result<std::optional<ToolAttachment>> {
        made = true;
        return std::optional<ToolAttachment>(ai::ImageBlock{});
    });
    ToolOutcome outcome = read(path_arg("pipe.png"));
    // Taken out before the checks, because the maker holds a reference to the local flag.
    read_attachment_maker_install({});
    EXPECT_FALSE(made);
    EXPECT_FALSE(outcome.attachment);
    EXPECT_TRUE(outcome.is_error);
    EXPECT_TRUE(outcome.text.starts_with("pipe.png: not a regular file")) << outcome.text;
}

TEST_F(ReadToolTest, MissingFileNamesTheNearestThatAreThere)
{
    put_lines("Config.toml", 1);
    fs::create_directories(dir / "deep" / "er");
    put_lines("deep/er/notes.md", 1);
    // The name differs by a missing letter and by case, and the file is still suggested.
    ToolOutcome outcome = read(path_arg("confg.toml"));
    EXPECT_EQ(outcome.text, "confg.toml: there is no such file; the nearest that are there: Config.toml");
    EXPECT_TRUE(outcome.is_error);
    // The name is right but the file lies deeper; the suggestion is relative to the working
    // directory, so it can be sent back as the path.
    ToolOutcome elsewhere = read(path_arg("notes.md"));
    EXPECT_EQ(elsewhere.text, "notes.md: there is no such file; the nearest that are there: deep/er/notes.md");
    ToolOutcome nothing = read(path_arg("zzzzzzzz.qq"));
    EXPECT_EQ(nothing.text, "zzzzzzzz.qq: there is no such file");
}

} // namespace
