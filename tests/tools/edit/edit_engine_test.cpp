/*
 * Runs the edit engine on real files in a temporary directory and checks both what it returns and
 * what is left on disk. Most tests write a file, give edit_apply a list of edits (old text, new
 * text, replace all) and perhaps an expected hash, then read the file back; after a refusal the
 * old bytes must still be there. The rest call the pieces directly: change_snippet and
 * occurrence_windows, which render lines for the reader, and fs_write_file, which writes through a
 * temporary file. Temporary names come from the global FS_TEMP_COUNTER, which the last test sets
 * by hand.
 */
#include "tools/edit/edit_engine.h"

#include "platform/file.h"
#include "state/hash/xxh64.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/edit/fs_error_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

namespace {

// Replaces the whole content of the file. The stream is a temporary that closes at the end of the
// statement, so the bytes are in the file before the engine opens it. The parent directory must
// exist.
void edit_engine_put(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sorted, since a directory is listed in no fixed order. The tests use it to prove that no
// temporary file stayed behind.
std::vector<std::string> edit_engine_dir_names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(EditApply, ExactEditWritesAndReportsTheChangedLines)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    edit_engine_put(file, "one\ntwo\nthree\nfour\nfive\nsix\n");
    const EditSpec edits[] = {{"three", "THREE", false}};
    // With nullopt there is no expected hash, so the file is edited whatever its content was
    // before.
    auto outcome = edit_apply(file, edits, std::nullopt);
    ASSERT_TRUE(outcome) << fs_error_text(outcome.error().error, "a.txt");
    EXPECT_EQ(quarnel::test::read_file(file), "one\ntwo\nTHREE\nfour\nfive\nsix\n");
    EXPECT_EQ(outcome->replacements, 1u);
    EXPECT_EQ(outcome->first_line, 3u);
    EXPECT_EQ(outcome->snippet, "1 | one\n2 | two\n3 | THREE\n4 | four\n5 | five\n");
    // The hash is of the new content, the same kind that edit_apply takes as its expected hash, so
    // a caller can hand it to the next edit.
    EXPECT_EQ(outcome->raw_hash, state::xxh64_of(quarnel::test::read_file(file)));
    EXPECT_EQ(outcome->ws_hash, state::ws_fingerprint(quarnel::test::read_file(file)));
    // Unset because the fragment matched exactly; it is filled in when a looser comparison had to
    // be used.
    EXPECT_FALSE(outcome->loose_strategy);
    // No temporary file is left beside it.
    EXPECT_EQ(edit_engine_dir_names(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST(EditApply, AListIsAllOrNothing)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    edit_engine_put(file, "alpha\nbeta\n");
    const EditSpec edits[] = {{"alpha", "ALPHA", false}, {"gamma", "GAMMA", false}};
    auto outcome = edit_apply(file, edits, std::nullopt);
    ASSERT_FALSE(outcome);
    // The index counts from zero, so 1 is the second edit. The first one had matched, but nothing
    // may reach the file until the whole list has been applied.
    EXPECT_EQ(outcome.error().index, 1u);
    EXPECT_EQ(outcome.error().error.kind, FsErrorKind::OldNotFound);
    EXPECT_EQ(quarnel::test::read_file(file), "alpha\nbeta\n");
}

TEST(EditApply, EachEditSeesTheTextTheEarlierOnesLeft)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    edit_engine_put(file, "x = 1\n");
    // The second fragment, "y = 1", is not in the file as it was written; it appears once the
    // first edit has been applied. The order of the list therefore matters.
    const EditSpec edits[] = {{"x = 1", "y = 1", false}, {"y = 1", "y = 2", false}};
    auto outcome = edit_apply(file, edits, std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(quarnel::test::read_file(file), "y = 2\n");
    EXPECT_EQ(outcome->replacements, 2u);
}

TEST(EditApply, OccurrencesAmbiguousOrReplacedAll)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "same\n";
    edit_engine_put(file, ten);
    const EditSpec one[] = {{"same", "other", false}};
    // Without replace_all a fragment must be unique. The error gives the full count of 10 but
    // lists the first eight lines, then an ellipsis.
    auto ambiguous = edit_apply(file, one, std::nullopt);
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(fs_error_text(ambiguous.error().error, "a.txt"),
              "a.txt: the fragment `old` occurs 10 times (lines 1, 2, 3, 4, 5, 6, 7, 8, …); make it more precise or "
              "pass replace_all");
    EXPECT_EQ(quarnel::test::read_file(file), ten);

    edit_engine_put(file, "ab ab\n");
    const EditSpec all[] = {{"ab", "c", true}};
    auto replaced = edit_apply(file, all, std::nullopt);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->replacements, 2u);
    EXPECT_EQ(quarnel::test::read_file(file), "c c\n");

    // Overlapping candidates count once: "aa" in "aaa" is at the run's start only.
    EXPECT_EQ(find_all_occurrences("aaa", "aa"), std::vector<uint64_t>{0});
    EXPECT_TRUE(find_all_occurrences("aaa", "").empty());
}

TEST(EditApply, OldEqualToNewWritesNothing)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    edit_engine_put(file, "a\nb\nb\n");
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const EditSpec edits[] = {{"b", "b", false}};
    auto outcome = edit_apply(file, edits, std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->replacements, 0u);
    EXPECT_EQ(outcome->first_line, 2u);
    EXPECT_TRUE(outcome->snippet.empty());
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // The same inode shows that the file was not swapped for a new one. Putting a temporary file
    // in its place would have changed the number even with equal bytes.
    EXPECT_EQ(before.st_ino, after.st_ino);

    const EditSpec empty[] = {{"", "", false}};
    auto same = edit_apply(file, empty, std::nullopt);
    ASSERT_FALSE(same);
    EXPECT_EQ(fs_error_text(same.error().error, "a.txt"), "a.txt: `old` and `new` are the same");
    // A list with no edits at all is refused as well, and not taken as a success.
    EXPECT_EQ(edit_apply(file, {}, std::nullopt).error().error.kind, FsErrorKind::Same);
}

TEST(EditApply, ExpectedHashRefusesAFileChangedOutside)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    edit_engine_put(file, "seen\n");
    // The hash of what the caller last read. The fragment still occurs exactly once in the changed
    // file, so the edit would have matched: the hash alone is what stops it.
    const uint64_t seen = state::xxh64_of("seen\n");
    edit_engine_put(file, "seen, then changed\n");
    const EditSpec edits[] = {{"seen", "x", false}};
    auto outcome = edit_apply(file, edits, seen);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().error.kind, FsErrorKind::Changed);
    EXPECT_EQ(quarnel::test::read_file(file), "seen, then changed\n");
}

TEST(EditApply, OtherEncodingsAreEditedByBytes)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "latin1.txt";
    // The bytes E9 and EF are letters in Latin-1 but are not valid UTF-8 in these places. An edit
    // elsewhere on the line must carry them over unchanged, without converting the file.
    edit_engine_put(file, "caf\xE9 = 1\nna\xEFve\n");
    const EditSpec ascii[] = {{"= 1", "= 2", false}};
    ASSERT_TRUE(edit_apply(file, ascii, std::nullopt));
    EXPECT_EQ(quarnel::test::read_file(file), "caf\xE9 = 2\nna\xEFve\n");

    // The byte shown as U+FFFD cannot be passed back in `old`.
    const EditSpec shown[] = {{"caf\xEF\xBF\xBD", "cafe", false}};
    // EF BF BD is the UTF-8 form of U+FFFD, while the file has the single byte E9 there, so
    // nothing can match. The error has its own kind, apart from OldNotFound, so the caller can be
    // told the real reason.
    auto mismatch = edit_apply(file, shown, std::nullopt);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().error.kind, FsErrorKind::ReplacementCharMismatch);
    EXPECT_EQ(quarnel::test::read_file(file), "caf\xE9 = 2\nna\xEFve\n");
}

TEST(EditApply, LooseMatchTakesTheFileLineEnds)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "crlf.txt";
    edit_engine_put(file, "one\r\ntwo\r\nthree\r\n");
    // The fragment has a bare line feed where the file has CR LF, so the exact search fails and a
    // looser one finds it. The new text then gets CR LF too: writing it as given would leave the
    // file with mixed line ends.
    const EditSpec edits[] = {{"one\ntwo", "uno\ndos", false}};
    auto outcome = edit_apply(file, edits, std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(quarnel::test::read_file(file), "uno\r\ndos\r\nthree\r\n");
    EXPECT_EQ(outcome->loose_strategy, "ignoring trailing spaces and line ends");
}

TEST(EditApply, NotFoundCarriesTheClosestPlace)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    edit_engine_put(file, "int main() {\n    return 0;\n}\n");
    const EditSpec edits[] = {{"    return 1;", "x", false}};
    auto outcome = edit_apply(file, edits, std::nullopt);
    ASSERT_FALSE(outcome);
    // Asserted first because the report is optional and the text below is built from it.
    ASSERT_TRUE(outcome.error().report);
    EXPECT_EQ(fs_error_text(outcome.error().error, "a.txt", outcome.error().report),
              "a.txt: the fragment `old` was not found, not even ignoring indentation, quotes and line ends; the "
              "nearest is at line 2:\n2 |     return 0;\nLine 2 is `    return 0;`, `old` has `    return 1;`.\nSend "
              "`old` as the file has it");
}

TEST(ChangeSnippet, ALongChangeShowsFortyLinesAndCountsTheRest)
{
    std::string text;
    for (int i = 1; i <= 600; ++i)
        text += "line " + std::to_string(i) + "\n";
    // The line break in the search text matters: without it a longer number that begins with 51
    // could match as well.
    const size_t start = text.find("line 51\n");
    const size_t end = text.find("line 551\n");
    const std::pair<uint64_t, uint64_t> ranges[] = {{start, end}};
    const std::string snippet = change_snippet(text, ranges);
    EXPECT_TRUE(snippet.starts_with("49 | line 49\n")) << snippet.substr(0, 80);
    // Lines 49 to 552 in the window: 40 shown, 464 counted.
    EXPECT_TRUE(snippet.ends_with("88 | line 88\n… 464 more lines of the change are not shown: read them if they matter\n"))
        << snippet.substr(snippet.size() - 200);
}

// A replace_all of a letter over a file of four hundred thousand of them, then another over what it left:
// every replacement is one range, and the snippet still shows the first forty lines and counts the
// rest. (Counting the line of each range from the start of the file took hours here.)
TEST(EditApply, HundredsOfThousandsOfReplacementsKeepTheirSnippet)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "letters.txt";
    std::string lines;
    for (int i = 0; i < 4000; ++i)
        lines += std::string(99, 'y') + "\n";
    edit_engine_put(file, lines);
    // The first edit doubles each line to 198 letters, and the second turns each pair into one w,
    // back to 99. Both make 4000 * 99 = 396000 replacements, and the outcome counts the two
    // together.
    const EditSpec edits[] = {{"y", "zz", true}, {"zz", "w", true}};
    auto outcome = edit_apply(file, edits, std::nullopt);
    ASSERT_TRUE(outcome) << fs_error_text(outcome.error().error, "letters.txt");
    EXPECT_EQ(outcome->replacements, 2u * 4000u * 99u);
    std::string expected;
    // All 4000 lines changed, so the 40 shown leave 3960 to be counted in the last line.
    for (int i = 1; i <= 40; ++i)
        expected += std::to_string(i) + " | " + std::string(99, 'w') + "\n";
    expected += "… 3960 more lines of the change are not shown: read them if they matter\n";
    EXPECT_EQ(outcome->snippet, expected);
    std::string now;
    for (int i = 0; i < 4000; ++i)
        now += std::string(99, 'w') + "\n";
    EXPECT_EQ(quarnel::test::read_file(file), now);
}

TEST(ChangeSnippet, SeparateWindowsAreSplitAndLongLinesCut)
{
    std::string text;
    for (int i = 1; i <= 20; ++i)
        text += i == 15 ? std::string(205, 'x') + "\n" : "l" + std::to_string(i) + "\n";
    const size_t a = text.find("l3\n");
    const size_t b = text.find("xxx");
    const std::pair<uint64_t, uint64_t> ranges[] = {{b, b + 1}, {a, a + 2}};
    EXPECT_EQ(change_snippet(text, ranges), "1 | l1\n2 | l2\n3 | l3\n4 | l4\n5 | l5\n…\n13 | l13\n14 | l14\n15 | " +
                                                std::string(200, 'x') + "…\n16 | l16\n17 | l17\n");
}

TEST(OccurrenceWindows, ShowsThreeLinesAroundEachOfTheFirstFour)
{
    quarnel::test::TempDir dir;
    const fs::path file = dir / "a.txt";
    edit_engine_put(file, "x\nhit\ny\nz\nhit\r\n");
    const uint64_t lines[] = {2, 5, 99};
    EXPECT_EQ(occurrence_windows(file, lines), "    1 | x\n>   2 | hit\n    3 | y\n---\n    4 | z\n>   5 | hit\n");
    const uint64_t none[] = {99};
    // If none of the lines exists, the result is empty rather than a text with no windows.
    EXPECT_FALSE(occurrence_windows(file, none));
}

TEST(FsWriteFile, CreatesParentsAndKeepsModeOfTheOldFile)
{
    quarnel::test::TempDir dir;
    // Neither new nor deep exists yet, so the write has to make both before it can place the file.
    const fs::path fresh = dir / "new" / "deep" / "file.txt";
    auto created = fs_write_file(fresh, "hello");
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->created);
    EXPECT_EQ(created->bytes, 5u);
    EXPECT_EQ(quarnel::test::read_file(fresh), "hello");

    const fs::path script = dir / "run.sh";
    edit_engine_put(script, "#!/bin/sh\n");
    ::chmod(script.c_str(), 0755);
    const fs::path secret = dir / "secret.env";
    edit_engine_put(secret, "KEY=1\n");
    ::chmod(secret.c_str(), 0600);
    // The new content arrives in a temporary file, which starts with a mode of its own, so the old
    // mode must be carried over. Otherwise the script would stop being executable. The edit below
    // checks the same for a file that only its owner may read.
    ASSERT_TRUE(fs_write_file(script, "#!/bin/sh\necho hi\n"));
    const EditSpec edits[] = {{"KEY=1", "KEY=2", false}};
    ASSERT_TRUE(edit_apply(secret, edits, std::nullopt));
    struct stat st;
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(quarnel::test::read_file(secret), "KEY=2\n");
}

TEST(FsWriteFile, WritesThroughALinkAndRefusesDirectories)
{
    quarnel::test::TempDir dir;
    edit_engine_put(dir / "real.txt", "old");
    // The link's target is relative, so it has to be resolved from the directory the link is in
    // and not from the working directory.
    fs::create_symlink("real.txt", dir / "link.txt");
    auto written = fs_write_file(dir / "link.txt", "new");
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->created);
    // Putting the temporary file in place of the link itself would turn the link into a plain file
    // and leave real.txt with its old text, so the link must be followed first.
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(quarnel::test::read_file(dir / "real.txt"), "new");

    fs::create_directory(dir / "sub");
    EXPECT_EQ(fs_write_file(dir / "sub", "x").error().kind, FsErrorKind::IsDirectory);
    // A name that can only be a directory is refused, and none of the directories it names is made.
    fs::create_symlink("made/", dir / "link-to-dir");
    // A trailing slash, a last part of "." or "..", or a link whose target ends in a slash can
    // name nothing but a directory. The refusal must come before missing parents are created, or
    // fresh/deep/ would leave a directory behind.
    for (const char* name : {"sub/", "fresh/", "fresh/deep/", "fresh/.", "fresh/..", "link-to-dir"}) {
        auto refused = fs_write_file(dir / name, "x");
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().kind, FsErrorKind::IsDirectory) << name;
        EXPECT_FALSE(fs::exists(dir / "fresh")) << name;
        EXPECT_FALSE(fs::exists(dir / "made")) << name;
    }

    fs::create_symlink("loop-b", dir / "loop-a");
    // The two links point at each other, so following them never reaches a file. The write has to
    // stop with an error instead of going round for ever.
    fs::create_symlink("loop-a", dir / "loop-b");
    EXPECT_EQ(fs_write_file(dir / "loop-a", "x").error(), FsError::io("the chain of symbolic links is a loop or longer than 40"));
}

// A name as long as a directory entry takes is written and edited like any other, and no
// temporary file is left beside it.
TEST(FsWriteFile, ANameAtTheLengthLimitIsWrittenAndEdited)
{
    quarnel::test::TempDir dir;
    // Both names are exactly 255 bytes: 251 + 4, and 229 plus 13 letters of two bytes each in
    // UTF-8. A temporary name made by adding to the full name would be too long to create, so the
    // engine has to shorten it. The second name puts two-byte letters at the end, where a cut by
    // bytes could split one.
    for (const std::string& name : {std::string(251, 'a') + ".txt", std::string(229, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}) {
        const fs::path target = dir / name;
        auto written = fs_write_file(target, "old");
        ASSERT_TRUE(written) << fs_error_text(written.error(), "long");
        EXPECT_TRUE(written->created);
        const EditSpec edits[] = {{"old", "new", false}};
        auto edited = edit_apply(target, edits, std::nullopt);
        ASSERT_TRUE(edited) << fs_error_text(edited.error().error, "long");
        EXPECT_EQ(quarnel::test::read_file(target), "new");
        EXPECT_EQ(edit_engine_dir_names(dir.path()), std::vector<std::string>{name});
        // Removed so that the listing for the next name holds that name alone.
        fs::remove(target);
    }
}

TEST(FsWriteFile, AllTemporaryNamesTakenLeavesTheTargetAsItWas)
{
    quarnel::test::TempDir dir;
    const fs::path target = dir / "t.txt";
    edit_engine_put(target, "kept");
    // Starts well ahead of the counter, so these names cannot clash with ones this process has
    // used so far.
    const uint64_t next = FS_TEMP_COUNTER.load() + 1000;
    // Takes the 16 names from next to next + 15. The pattern must match the engine's own: a dot,
    // the target's name, the process id, the counter. If the engine's pattern changes, or it tries
    // a seventeenth name, it finds a free one, the write succeeds and this test fails.
    for (uint64_t k = next; k < next + 16; ++k)
        edit_engine_put(dir / (".t.txt.quarnel-" + std::to_string(platform::process_id()) + "-" + std::to_string(k) + ".tmp"),
                        "");
    // Moves the shared counter to the first taken name, so the next write runs into the whole row
    // of them.
    FS_TEMP_COUNTER.store(next);
    auto written = fs_write_file(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(fs_error_text(written.error(), "t.txt"), "t.txt: every name for the temporary file is taken");
    // The target is not touched until a temporary file exists, so running out of names leaves its
    // content as it was.
    EXPECT_EQ(quarnel::test::read_file(target), "kept");
}
