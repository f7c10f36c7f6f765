/*
 * Runs the write and edit tools on real files and checks the bytes on disk, the message returned
 * and what the context remembers. A write or edit compares the file with its read-set entry, acts
 * or refuses, and after success records the new bytes, so the tools can follow their own changes
 * without another read. Bytes put on disk directly by a test play the part of an outside change.
 * The tests also cover checkpoints, lists of replacements, file modes and parallel edits.
 */
#include "tools/files/file_tools.h"

#include "state/hash/xxh64.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tests/tools/files/checkpoint_lookup.h"
#include "tools/files/checkpoints.h"
#include "tools/files/read_set.h"
#include "tools/files/write_edit_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

namespace {

// The context is shared by the calls within a test, so the order of read, put, write and edit is
// what each test is about.
class WriteEditToolTest : public ::testing::Test {
protected:
    WriteEditToolTest()
    {
        context.working_dir = dir.path();
        context.read_set = std::make_shared<ReadSet>();
        context.checkpoints = std::make_shared<CheckpointStore>();
    }

    // Goes straight to the disk without touching the read set: after a read, this is how a test
    // imitates somebody else changing the file.
    void put(const std::string& name, std::string_view bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
    std::string bytes_of(const std::string& name) { return quarnel::test::read_file(dir / name); }
    // Often called only for its effect on the read set, with the outcome dropped.
    ToolOutcome read(const std::string& name) { return read_tool_run(context, {{"path", name}}); }
    ToolOutcome edit(json::ToolArgs args) { return edit_tool_run(context, args); }
    ToolOutcome write(const std::string& name, std::string content)
    {
        return write_tool_run(context, {{"path", name}, {"content", std::move(content)}});
    }
    static json::ToolArgs edit_args(std::string path, std::string old_text, std::string new_text)
    {
        return {{"path", std::move(path)}, {"old", std::move(old_text)}, {"new", std::move(new_text)}};
    }

    quarnel::test::TempDir dir;
    ToolContext context;
};


TEST_F(WriteEditToolTest, WriteCreatesThenOverwritesAndRecordsTheFile)
{
    // Neither sub nor dir exists yet; the write makes the parent directories.
    ToolOutcome created = write("sub/dir/new.txt", "hello\n");
    EXPECT_EQ(created.text, "created sub/dir/new.txt (6 bytes)");
    EXPECT_FALSE(created.is_error);
    EXPECT_EQ(created.touched_file, (dir / "sub/dir/new.txt").string());
    EXPECT_EQ(bytes_of("sub/dir/new.txt"), "hello\n");
    EXPECT_EQ(readset_lookup(*context.read_set, dir / "sub/dir/new.txt"),
              (ReadEntry{state::xxh64_of("hello\n"), true, state::ws_fingerprint("hello\n")}));
    // No read comes in between: the entry recorded by the first write matches the file on disk, so
    // the overwrite is accepted.
    ToolOutcome overwritten = write("sub/dir/new.txt", "bye\n");
    EXPECT_EQ(overwritten.text, "overwritten sub/dir/new.txt (4 bytes)");
    EXPECT_EQ(bytes_of("sub/dir/new.txt"), "bye\n");
    // The checkpoint holds the file as absent before the step: a rewind removes it.
    EXPECT_EQ(checkpoint_content_at(context.checkpoints->entries, dir / "sub/dir/new.txt"),
              CheckpointContent(CheckpointAbsent{}));
    // Two writes to one path count as one changed file.
    EXPECT_EQ(checkpoint_files_changed_since(*context.checkpoints, 0), 1u);
}

TEST_F(WriteEditToolTest, ArgumentsAndPlaceholdersAreRefusedBeforeAnyDiskWork)
{
    EXPECT_EQ(write_tool_run(context, {{"content", std::string("x")}}).text, "a required argument is missing: path");
    ToolOutcome no_content = write_tool_run(context, {{"path", std::string("a.txt")}});
    EXPECT_EQ(no_content.text, "a required argument is missing: content");
    EXPECT_TRUE(no_content.malformed_call);
    // The blanks around the placeholder do not hide it, and the check below shows that no file was
    // made.
    ToolOutcome placeholder = write("a.txt", " <omitted:1234B> ");
    EXPECT_EQ(placeholder.text, "content is a cleared `<omitted:...B>` placeholder from earlier context — write the real "
                                "file content instead of the placeholder");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));

    put("a.txt", "text\n");
    // Without a path the message names all three arguments; with a path alone, as next, it also
    // explains the edits form.
    EXPECT_EQ(edit({{"old", std::string("a")}}).text, "a required argument is missing: path, old and new");
    EXPECT_EQ(edit({{"path", std::string("a.txt")}}).text,
              "a required argument is missing: path and `old`/`new` (or `edits`: [{\"old\": \"...\", \"new\": \"...\"}])");
    // Here the whole of old is a placeholder, which is refused outright. A placeholder inside
    // longer text is handled as a failed match with a hint, as a later test shows.
    EXPECT_EQ(edit(edit_args("a.txt", "<omitted:12B>", "x")).text,
              "edit `old`/`new` is a cleared `<omitted:...B>` placeholder from earlier context — send the real file text "
              "instead of the placeholder");
    // None of the refused calls left a checkpoint, so a rewind has nothing to undo.
    EXPECT_TRUE(context.checkpoints->entries.empty());
    // A placeholder needs digits between the colon and the B.
    EXPECT_TRUE(contains_cleared_placeholder("a <omitted:5B> b"));
    EXPECT_FALSE(contains_cleared_placeholder("a <omitted:B> b"));
}

TEST_F(WriteEditToolTest, UnreadFileIsEditedWhenOldMatchesAndHintedWhenNot)
{
    put("a.txt", "alpha\nbeta\n");
    // The file was never read, yet the edit goes through, because old is found in it exactly once.
    ToolOutcome applied = edit(edit_args("a.txt", "beta", "gamma"));
    EXPECT_EQ(applied.text, "a.txt: replacements: 1, from line 2\nNow:\n1 | alpha\n2 | gamma");
    EXPECT_EQ(bytes_of("a.txt"), "alpha\ngamma\n");

    put("b.txt", "one\n");
    // Without a match the advice to read first is added at the end, since a guess at unread text
    // is the likely cause.
    ToolOutcome missing = edit(edit_args("b.txt", "zzzz qqqq", "x"));
    EXPECT_TRUE(missing.is_error);
    EXPECT_TRUE(missing.text.ends_with("\nYou have not read this file in this session — call `read` first."))
        << missing.text;
    // The hint about the placeholder closes the message here, although this file has not been read
    // either.
    ToolOutcome cleared = edit(edit_args("b.txt", "one <omitted:99B> two", "x"));
    EXPECT_TRUE(cleared.text.ends_with("\n`old` contains a cleared `<omitted:...B>` placeholder from earlier context — "
                                       "re-read the target lines with `read` before editing."))
        << cleared.text;
}

TEST_F(WriteEditToolTest, EditListFromTheTopLevelPairAndTheEditsItems)
{
    put("a.txt", "a1\nb1\nc1\n");
    // The top-level pair is replacement 1 and the items follow as 2 and 3, so the failing zz is
    // reported as 3 of 3. The first two would match, but nothing is written unless the whole list
    // applies.
    ToolOutcome failed = edit({{"path", std::string("a.txt")},
                               {"old", std::string("a1")},
                               {"new", std::string("a2")},
                               {"edits", std::string(R"([{"old_string": "b1", "new_string": "b2"}, {"old": "zz", "new": "q"}])")}});
    EXPECT_TRUE(failed.text.ends_with("\nThis is replacement 3 of 3; none was applied, the file is untouched"))
        << failed.text;
    EXPECT_EQ(bytes_of("a.txt"), "a1\nb1\nc1\n");

    // An item may spell its keys as old_string and new_text, even mixed within one item.
    ToolOutcome applied = edit({{"path", std::string("a.txt")},
                                {"old", std::string("a1")},
                                {"new", std::string("a2")},
                                {"edits", std::string(R"([{"old_string": "b1", "new_text": "b2"}])")}});
    EXPECT_FALSE(applied.is_error) << applied.text;
    EXPECT_EQ(bytes_of("a.txt"), "a2\nb2\nc1\n");

    // The list arrives as a string holding JSON; blank space around the array is accepted.
    ToolOutcome spaced = edit({{"path", std::string("a.txt")},
                               {"edits", std::string("\n  [{\"old\": \"c1\", \"new\": \"c2\"}]  ")}});
    EXPECT_FALSE(spaced.is_error) << spaced.text;
    EXPECT_EQ(bytes_of("a.txt"), "a2\nb2\nc2\n");

    // Items are numbered from 1 within edits. The missing new is reported even though c1 is no
    // longer in the file, so the shape of the items is checked before any matching.
    ToolOutcome bad_item = edit({{"path", std::string("a.txt")}, {"edits", std::string(R"([{"old": "c1"}])")}});
    EXPECT_EQ(bad_item.text, "a.txt: item 1 of `edits` has no `old` or no `new` — expected `{\"old\": \"...\", \"new\": "
                             "\"...\"}`; nothing was applied, the file is untouched");
}

TEST_F(WriteEditToolTest, AmbiguousEditShowsTheOccurrences)
{
    put("a.txt", "x = 1\nx = 1\n");
    // Without replace_all an old that matches twice is refused. Each match is shown with its
    // surroundings and marked by an arrow, so the caller can pick a longer fragment.
    ToolOutcome outcome = edit(edit_args("a.txt", "x = 1", "x = 2"));
    EXPECT_EQ(outcome.text, "a.txt: the fragment `old` occurs 2 times (lines 1, 2); make it more precise or pass "
                            "replace_all\nOccurrences:\n>   1 | x = 1\n    2 | x = 1\n---\n    1 | x = 1\n>   2 | x = 1");
    EXPECT_EQ(bytes_of("a.txt"), "x = 1\nx = 1\n");
}

TEST_F(WriteEditToolTest, WriteOverAFileChangedOutsideIsRefused)
{
    put("a.txt", "seen\n");
    read("a.txt");
    put("a.txt", "changed by someone\n");
    // The read set holds the hash of the first text, so the bytes now on disk do not match it and
    // the write must not replace them.
    ToolOutcome outcome = write("a.txt", "mine\n");
    EXPECT_EQ(outcome.text, "a.txt: the file has changed since your last read, write or edit — it was touched from the "
                            "outside (a human, bash, another process); the file is untouched: read it again and repeat");
    EXPECT_EQ(bytes_of("a.txt"), "changed by someone\n");
    // A write that follows the model's own write needs no read.
    put("b.txt", "x");
    // The file was put there directly, so it is read once; the first write then records its own
    // bytes, and the second is checked against those.
    read("b.txt");
    ASSERT_FALSE(write("b.txt", "one").is_error);
    EXPECT_FALSE(write("b.txt", "two").is_error);
}

TEST_F(WriteEditToolTest, EditAfterAnOutsideReformatIsApplied)
{
    put("a.txt", "int f() {\n    return 1;\n}\n");
    read("a.txt");
    // Only line ends and indentation differ: without blanks both texts are intf(){return1;}, so
    // the exact hashes differ while the blank-blind ones agree.
    put("a.txt", "int f() {\r\n\treturn 1;\r\n}\r\n");
    ToolOutcome outcome = edit(edit_args("a.txt", "return 1;", "return 2;"));
    EXPECT_FALSE(outcome.is_error) << outcome.text;
    EXPECT_NE(outcome.text.find(" — file was reformatted externally (whitespace/line-endings only) since your last read"),
              std::string::npos)
        << outcome.text;
    // Only the fragment is replaced; the new line ends and the tab stay as the outside change left
    // them.
    EXPECT_EQ(bytes_of("a.txt"), "int f() {\r\n\treturn 2;\r\n}\r\n");
}

TEST_F(WriteEditToolTest, EditAfterAnOutsideChangeShowsTheFileAndRecordsIt)
{
    put("a.txt", "keep\nold line\nkeep\n");
    read("a.txt");
    // A word has changed, so the blank-blind hash differs as well and this does not pass as a
    // reformat.
    put("a.txt", "keep\nnew line\nkeep\n");
    ToolOutcome outcome = edit(edit_args("a.txt", "old line", "x"));
    EXPECT_TRUE(outcome.is_error);
    EXPECT_EQ(outcome.text, "a.txt: the file has changed since your last read, write or edit — it was touched from the "
                            "outside (a human, bash, another process); the file is untouched. `old` is not in it any "
                            "more; the most alike now is at line 2:\n2 | new line\nLine 2 is `new "
                            "line`, `old` has `old line`.\nSend `old` as the file has it now, or read the file");
    // The model has been shown the file: the next edit is checked against it as it is now.
    ToolOutcome second = edit(edit_args("a.txt", "new line", "newer line"));
    EXPECT_FALSE(second.is_error) << second.text;
    EXPECT_EQ(bytes_of("a.txt"), "keep\nnewer line\nkeep\n");

    // Still there: the snippet around it, and no read needed.
    put("b.txt", "a\nb\n");
    read("b.txt");
    // The added line changes both hashes. Although old still matches, the first edit is refused
    // and shows the surroundings, so that the caller decides on the current text.
    put("b.txt", "a\nb\nc\n");
    EXPECT_EQ(edit(edit_args("b.txt", "b", "B")).text,
              "b.txt: the file has changed since your last read, write or edit — it was touched from the outside (a "
              "human, bash, another process); the file is untouched. As it is now, around `old`, from line 1:\n1 | a\n2 "
              "| b\n3 | c\n`old` is still there: repeat the edit if these lines are what you expect, no read is needed");
}

TEST_F(WriteEditToolTest, EditKeepsTheModeOfTheFile)
{
    put("run.sh", "#!/bin/sh\necho a\n");
    ::chmod((dir / "run.sh").c_str(), 0750);
    // An edit that put a new file in place with default permissions would lose the 0750 set above.
    ASSERT_FALSE(edit(edit_args("run.sh", "echo a", "echo b")).is_error);
    struct stat st;
    ASSERT_EQ(::stat((dir / "run.sh").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits, including the special ones.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(WriteEditToolTest, ParallelEditsOfOneFileLoseNothing)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "value " + std::to_string(i) + " = old\n";
    put("shared.txt", text);
    read("shared.txt");
    // Sized before the threads start, so each thread fills its own slot and the vector never grows
    // under them.
    std::vector<ToolOutcome> outcomes(40);
    std::vector<std::thread> threads;
    for (int i = 0; i < 40; ++i)
        threads.emplace_back([this, i, &outcomes] {
            // The blank and equals sign after the number keep the fragment unique: value 1 does
            // not also match value 11.
            const std::string line = "value " + std::to_string(i) + " = ";
            // The threads share one file and one read set. Reading, replacing, writing and
            // recording must act as one step for a file, or one thread would overwrite another's
            // line or take it for an outside change.
            outcomes[size_t(i)] = edit_tool_run(context, edit_args("shared.txt", line + "old", line + "new"));
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& outcome : outcomes)
        EXPECT_FALSE(outcome.is_error) << outcome.text;
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += "value " + std::to_string(i) + " = new\n";
    EXPECT_EQ(bytes_of("shared.txt"), expected);
}

} // namespace
