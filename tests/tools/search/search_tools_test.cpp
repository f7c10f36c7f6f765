/*
 * Runs the grep and find tools over small file trees and compares the answers, often whole, with
 * the expected text, notes and errors included. Each test works in its own scratch directory:
 * files are written first, JSON text is turned into tool arguments, and the tool is called with
 * the fixture's context. The index and the output budget live in that context, so they have to be
 * set before the call they should affect. The definition reader is installed through a free
 * function instead, outside the fixture, so the test that installs it also takes it out.
 */
#include "tools/search/search_tools.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/dispatch/code_index_sync.h"
#include "tests/tools/index_fixture.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/search/index_search.h"
#include "text/lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

class SearchToolsTest : public ::testing::Test {
protected:
    SearchToolsTest() { m_context.working_dir = m_dir.path(); }

    void put(const std::string& relative, const std::string& bytes)
    {
        // Parent directories are created first because an ofstream does not make them. Binary mode
        // keeps the bytes exact, and the stream is a temporary, so the file is closed and flushed
        // before a search can read it.
        const fs::path path = m_dir / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static json::ToolArgs args(std::string_view text)
    {
        // Text that does not parse fails the test but still yields empty arguments, so the caller
        // goes on without dereferencing a missing result.
        auto parsed = json::tool_args_parse_text(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? *parsed : json::ToolArgs{};
    }

    ToolOutcome grep(std::string_view arguments) { return grep_tool_run(m_context, args(arguments)); }
    ToolOutcome find(std::string_view arguments) { return find_tool_run(m_context, args(arguments)); }

    // An index whose root is the scratch directory and whose file table is `paths`.
    void give_index(std::vector<std::string> paths)
    {
        // Each call replaces the context's service with a new one. With empty `paths` the service
        // has a root but no file table, which is how a test gets an index that cannot answer.
        auto service = std::make_shared<CodeIndexService>();
        service->project_root = m_dir.path();
        if (!paths.empty())
            tools::index_fixture::serve_paths(*service, std::move(paths));
        m_context.code_index = service;
    }

    // Declared before the context, so the directory outlives it at destruction.
    quarnel::test::TempDir m_dir;
    ToolContext m_context;
};

TEST_F(SearchToolsTest, GrepPrintsPathLineAndText)
{
    put("a.txt", "alpha\nbeta\nalphabet\n");
    put("sub/b.txt", "no\nalpha here\n");
    const ToolOutcome outcome = grep(R"({"pattern":"alpha"})");
    EXPECT_EQ(outcome, tool_text("a.txt:1:alpha\na.txt:3:alphabet\nsub/b.txt:2:alpha here\n"));
    // These words, and an empty mode, all mean the line listing. Mode names are matched with their
    // case: the next test has `Files` refused.
    for (const char* mode : {"lines", "matches", "content", ""})
        EXPECT_EQ(grep(std::string(R"({"pattern":"alpha","mode":")") + mode + "\"}").text, outcome.text) << mode;
}

TEST_F(SearchToolsTest, GrepRefusals)
{
    EXPECT_EQ(grep(R"({"path":"."})"), tool_missing_argument("pattern"));
    // A number is not turned into a pattern but reads as a missing argument, although numeric
    // options do accept a number inside a string.
    EXPECT_EQ(grep(R"({"pattern":5})"), tool_missing_argument("pattern"));
    EXPECT_EQ(grep(R"({"pattern":"x","mode":"Files"})"),
              tool_error("the mode `Files` is not known: `files` for the paths that match, `count` for the matches "
                         "in each, or none for the lines"));
    put("a.txt", "x\n");
    EXPECT_EQ(grep(R"({"pattern":"(unclosed"})"),
              tool_error("the pattern `(unclosed` did not parse: missing ): (unclosed"));
}

TEST_F(SearchToolsTest, GrepNoMatchesIsNoError)
{
    // The count in the answer is of files searched, not of matches, so both files appear in it.
    put("a.txt", "x\n");
    put("b.txt", "y\n");
    EXPECT_EQ(grep(R"({"pattern":"zzz"})"), tool_text("no matches; files looked through: 2"));
}

// Matched lines carry `:` around the line number and context lines carry `-`. With a context of 2
// the hits at 5 and 15 give the windows 3-7 and 13-17, which do not touch, so `--` stands between
// them.
TEST_F(SearchToolsTest, GrepContextWindowsAndClamp)
{
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += (i == 5 || i == 15 ? "hit " : "line ") + std::to_string(i) + "\n";
    put("f.txt", text);
    EXPECT_EQ(grep(R"({"pattern":"hit","context":2})").text,
              "f.txt-3-line 3\nf.txt-4-line 4\nf.txt:5:hit 5\nf.txt-6-line 6\nf.txt-7-line 7\n--\n"
              "f.txt-13-line 13\nf.txt-14-line 14\nf.txt:15:hit 15\nf.txt-16-line 16\nf.txt-17-line 17\n");
    // A number in a string counts; a boolean is none; 50 is clamped to 20.
    EXPECT_EQ(grep(R"({"pattern":"hit 5","context":"1"})").text, "f.txt-4-line 4\nf.txt:5:hit 5\nf.txt-6-line 6\n");
    EXPECT_EQ(grep(R"({"pattern":"hit 5","context":true})").text, "f.txt:5:hit 5\n");
    const std::string wide = grep(R"({"pattern":"hit 15","context":50})").text;
    EXPECT_TRUE(wide.starts_with("f.txt-1-line 1\n")) << wide;
    EXPECT_TRUE(wide.ends_with("f.txt-30-line 30\n")) << wide;
    // Only 20 lines on each side: line 1 is 14 away, so all of 1..30 minus none beyond 35.
    const std::string from_five = grep(R"({"pattern":"hit 5$","context":50})").text;
    EXPECT_TRUE(from_five.ends_with("f.txt-25-line 25\n")) << from_five;
}

TEST_F(SearchToolsTest, GrepContextGroupsOfSeveralFilesAreSeparated)
{
    put("a.txt", "x\nhit\n");
    put("b.txt", "hit\ny\n");
    EXPECT_EQ(grep(R"({"pattern":"hit","context":1})").text, "a.txt-1-x\na.txt:2:hit\n--\nb.txt:1:hit\nb.txt-2-y\n");
}

TEST_F(SearchToolsTest, GrepLimitAndItsDefault)
{
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "match\n";
    put("m.txt", text);
    // Zero, a negative number and a string that is no number all fall back to the default of 100.
    // The values are pasted into the JSON as they stand, so the string brings its own quotes. The
    // 150 matches make sure the default cuts something off.
    for (const char* limit : {"0", "-3", "\"x\""}) {
        const std::string answer = grep(std::string(R"({"pattern":"match","limit":)") + limit + "}").text;
        EXPECT_TRUE(answer.ends_with("m.txt:100:match\n… the first 100 are shown\n")) << limit;
    }
    EXPECT_EQ(grep(R"({"pattern":"match","limit":"2"})").text, "m.txt:1:match\nm.txt:2:match\n… the first 2 are shown\n");
}

TEST_F(SearchToolsTest, GrepFilesAndCountForms)
{
    // Padding to three digits makes name order equal number order, so the 100th file is f099.
    // Without it, f10 would sort before f2 and the expected ends would not hold.
    for (int i = 0; i < 150; ++i)
        put("d/f" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".txt", "hit\nhit\n");
    // In these modes the limit counts files listed, not matches. The totals still cover the whole
    // search: 150 files of two hits give 300, even where two paths are shown.
    const std::string count = grep(R"({"pattern":"hit","mode":"count"})").text;
    EXPECT_TRUE(count.starts_with("d/f000.txt:2\nd/f001.txt:2\n")) << count;
    EXPECT_TRUE(count.ends_with("d/f099.txt:2\n… the first 100 files are shown\nfiles: 150, matches: 300\n")) << count;
    EXPECT_EQ(grep(R"({"pattern":"hit","mode":"files","limit":2})").text,
              "d/f000.txt\nd/f001.txt\n… the first 2 files are shown\nfiles: 150, matches: 300\n");
}

TEST_F(SearchToolsTest, GrepListingStopsAtTwentyThousandMatches)
{
    std::string text;
    // One line more than the cap, the smallest input that makes the search stop early. The total
    // then reads 20000, with a note that there are more.
    for (int i = 0; i < 20001; ++i)
        text += "z\n";
    put("z.txt", text);
    EXPECT_EQ(grep(R"({"pattern":"z","mode":"count"})").text,
              "z.txt:20000\nfiles: 1, matches: 20000 — the search stopped there, there are more\n");
}

TEST_F(SearchToolsTest, GrepGlobIgnoreCaseAndPath)
{
    put("src/a.rs", "Needle\n");
    put("src/b.txt", "needle\n");
    put("doc/c.rs", "needle\n");
    // A glob without a slash is tried on the file name at any depth, so both .rs files pass it.
    // Case counts by default, which leaves out `Needle` in src/a.rs.
    EXPECT_EQ(grep(R"({"pattern":"needle","glob":"*.rs"})").text, "doc/c.rs:1:needle\n");
    EXPECT_EQ(grep(R"({"pattern":"needle","glob":"src/*","ignore_case":true})").text,
              "src/a.rs:1:Needle\nsrc/b.txt:1:needle\n");
    // The string `yes` does not switch ignore_case on, so src/a.rs stays out, and the spaces
    // around the path are trimmed. Printed paths are relative to the path searched, or the bare
    // file name when that path is a file.
    EXPECT_EQ(grep(R"({"pattern":"needle","ignore_case":"yes","path":" src "})").text, "b.txt:1:needle\n");
    EXPECT_EQ(grep(R"({"pattern":"needle","path":"src/b.txt"})").text, "b.txt:1:needle\n");
    EXPECT_EQ(grep(R"({"pattern":"needle","path":")" + (m_dir / "doc").string() + "\"}").text, "c.rs:1:needle\n");
}

TEST_F(SearchToolsTest, GrepHonoursIgnoreRulesUnlessTheTargetIsIgnored)
{
    quarnel::test::ProgramRun init;
    init.args = {"init", "-q", m_dir.path().string()};
    // A failed init ends the test here, since the ignore rules below are meant to be read inside a
    // real repository.
    ASSERT_EQ(quarnel::test::run_program("/usr/bin/git", init).exit_code, 0);
    put(".gitignore", "build/\n*.log\n");
    put("build/out.txt", "needle\n");
    put("app.log", "needle\n");
    put("src/main.c", "needle\n");
    EXPECT_EQ(grep(R"({"pattern":"needle"})").text, "src/main.c:1:needle\n");
    // An ignored directory named as the path is searched in full; so is an ignored file.
    EXPECT_EQ(grep(R"({"pattern":"needle","path":"build"})").text, "out.txt:1:needle\n");
    EXPECT_EQ(grep(R"({"pattern":"needle","path":"app.log"})").text, "app.log:1:needle\n");
}

TEST_F(SearchToolsTest, GrepSkipsBinaryFiles)
{
    // The explicit length of 7 keeps the NUL in the string. Built from the literal alone, it would
    // end at the NUL and the file would be plain text that matches.
    put("bin.dat", std::string("needle\0", 7));
    put("t.txt", "needle\n");
    EXPECT_EQ(grep(R"({"pattern":"needle"})").text, "t.txt:1:needle\n");
}

// A file over the size a search reads is named as not searched, with its size and the limit,
// never taken for a file without matches.
TEST_F(SearchToolsTest, GrepNamesFilesTooLargeToSearch)
{
    // With the last lines added the file has 9,400,008 bytes, which is 8.96 MiB and prints as 9.0,
    // above the 8.0 MiB limit. The needle at its end proves that the file was not searched.
    std::string big(9'400'000, 'x');
    big += "\nneedle\n";
    put("big.log", big);
    put("small.txt", "needle\n");
    const std::string skipped = "not searched, larger than the 8.0 MiB a search reads: big.log (9.0 MiB) — read it in "
                                "parts with read, or run grep over it with bash";
    EXPECT_EQ(grep(R"({"pattern":"needle","path":"big.log"})").text,
              "no matches; files looked through: 0; " + skipped);
    // When there are matches the note gets a line of its own, after the totals if the mode prints
    // them. Without matches it follows the count after a semicolon.
    EXPECT_EQ(grep(R"({"pattern":"needle"})").text, "small.txt:1:needle\n" + skipped + "\n");
    EXPECT_EQ(grep(R"({"pattern":"needle","mode":"files"})").text,
              "small.txt\nfiles: 1, matches: 1\n" + skipped + "\n");
    // This makes seven files over the limit. Five are named and the other two are only counted,
    // and the advice changes to the plural.
    for (int i = 0; i < 6; ++i)
        put("more" + std::to_string(i) + ".log", big);
    const std::string text = grep(R"({"pattern":"nothing"})").text;
    EXPECT_TRUE(text.starts_with("no matches; files looked through: 1; not searched, larger than the 8.0 MiB a search "
                                 "reads: big.log (9.0 MiB), more0.log (9.0 MiB)"))
        << text;
    EXPECT_TRUE(text.ends_with(", and 2 more — read them in parts with read, or run grep over them with bash")) << text;
}

// Once an index exists, an answer that came from the walk says why. The three reasons here are a
// path that is one file, a pattern of one byte where the index needs three in a row, and a path
// outside the index's root.
TEST_F(SearchToolsTest, WalkNoteWhenAnIndexExists)
{
    put("one.txt", "x\n");
    give_index({"one.txt"});
    EXPECT_EQ(grep(R"({"pattern":"nothing","path":"one.txt"})").text,
              "no matches; files looked through: 1 (the walk answered: the path is a single file, and the walk of "
              "one file is cheaper than the index)");
    EXPECT_EQ(grep(R"({"pattern":"x"})").text,
              "one.txt:1:x\n(the walk answered: the index could not answer this one — a pattern with no three bytes "
              "in a row to look by, an empty directory, or a build under way — and the walk did)");
    quarnel::test::TempDir other;
    EXPECT_EQ(grep(R"({"pattern":"x","path":")" + other.path().string() + "\"}").text,
              "no matches; files looked through: 0 (the walk answered: the path stands outside the index's tree, "
              "whose files are not in it)");
}

TEST_F(SearchToolsTest, GrepOutputIsCappedToTheBudget)
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "needle number " + std::to_string(i) + "\n";
    put("n.txt", text);
    // The limit of 200 lets all lines through, so it is the 300-byte budget that cuts the answer.
    // The closing advice has to fit inside the budget too.
    m_context.output_budget = 300;
    const std::string answer = grep(R"({"pattern":"needle","limit":200})").text;
    EXPECT_LE(answer.size(), 300u);
    EXPECT_TRUE(answer.ends_with(": narrow with path, glob, context, or limit\n")) << answer;
    // A budget of 0 means no cap, not an empty answer: 200 lines of at least 24 bytes make 4800 or
    // more.
    m_context.output_budget = 0;
    EXPECT_GT(grep(R"({"pattern":"needle","limit":200})").text.size(), 3000u);
}

// A reader that knows "class NAME" and "def NAME" lines of *.py files, ending at the next line
// that is not indented.
const DefinitionReader SEARCH_TEST_PY_READER{
    [](std::string_view path) -> uint8_t { return path.ends_with(".py") ? 3 : 0; },
    [](uint8_t, std::string_view text, uint64_t last_line) -> std::vector<TextDefinition> {
        std::vector<TextDefinition> found;
        size_t offset = 0;
        uint64_t number = 0;
        for (std::string_view line : text::split_lines(text)) {
            ++number;
            const size_t at = offset;
            // Moved on before any line is skipped, so later offsets stay right. The added 1 is the
            // newline: `class Shop:` has 11 bytes, so the next line starts at 12.
            offset += line.size() + 1;
            const size_t indent = line.find_first_not_of(' ');
            if (number > last_line || indent == std::string_view::npos)
                continue;
            const std::string_view rest = line.substr(indent);
            // An indented def gets kind 2 and one at the margin kind 1, which the answer prints as
            // `method` and `fn`.
            for (auto [word, kind] : {std::pair<std::string_view, uint8_t>{"class ", 7}, {"def ", indent ? 2 : 1}})
                if (rest.starts_with(word)) {
                    // The name runs from behind the keyword to the first `:` or `(`. In `    def
                    // buy(self):` the indent is 4, the name starts at 8 and the bracket is at 11,
                    // which gives `buy`.
                    const size_t start = indent + word.size();
                    found.push_back({number, at, kind, std::string(line.substr(start, line.find_first_of(":(", start) - start))});
                }
        }
        return found;
    },
    [](uint8_t, std::string_view text, const std::vector<TextDefinition>& defs) -> std::vector<uint64_t> {
        // A definition runs while lines are indented deeper than its keyword.
        const std::vector<std::string_view> lines = text::split_lines(text);
        std::vector<uint64_t> ends;
        for (const TextDefinition& def : defs) {
            const uint64_t start = def.line;
            const size_t own = lines[start - 1].find_first_not_of(' ');
            // Finds the line by its first occurrence in the text, so a definition line added to
            // the sample must not repeat text that stands earlier in the file.
            EXPECT_EQ(def.offset, start == 1 ? 0 : text.find(lines[start - 1]));
            uint64_t last = start;
            for (size_t n = start + 1; n <= lines.size(); ++n) {
                const size_t indent = lines[n - 1].find_first_not_of(' ');
                if (indent == std::string_view::npos || indent <= own)
                    break;
                last = n;
            }
            ends.push_back(last);
        }
        return ends;
    },
};

TEST_F(SearchToolsTest, EnclosingDefinitionNamesTheInnermost)
{
    put("m.py", "class Shop:\n    def buy(self):\n        pay()\n        pay()\n    def sell(self):\n        pass\n"
                "def top():\n    pay()\n");
    put("notes.txt", "pay()\n");
    definition_reader_install(&SEARCH_TEST_PY_READER);
    const std::string answer = grep(R"({"pattern":"pay"})").text;
    // Taken out before the last search, which expects no definition line, and so that later tests
    // do not inherit it.
    definition_reader_install(nullptr);
    EXPECT_EQ(answer, "m.py:3:        pay()\nm.py:4:        pay()\nm.py:8:    pay()\n  in: method buy 2-4, fn top 7-8\n"
                      "notes.txt:1:pay()\n");
    // Without the code index's readers there is no definition line.
    EXPECT_EQ(grep(R"({"pattern":"pay","glob":"*.py"})").text, "m.py:3:        pay()\nm.py:4:        pay()\nm.py:8:    pay()\n");
}

TEST_F(SearchToolsTest, FindLimitNoMatchAndPath)
{
    for (const char* name : {"a.rs", "b.rs", "c.rs", "d/e.rs", "d/f.rs", "g.txt"})
        put(name, "x\n");
    EXPECT_EQ(find(R"({"pattern":"*.rs","limit":3})"), tool_text("a.rs\nb.rs\nc.rs\n… the first 3 are shown\n"));
    EXPECT_EQ(find(R"({"pattern":"*.rs"})").text, "a.rs\nb.rs\nc.rs\nd/e.rs\nd/f.rs\n");
    // Exactly two files match, so a limit of 2 cuts nothing and no note follows.
    EXPECT_EQ(find(R"({"pattern":"d/*.rs","limit":"2"})").text, "d/e.rs\nd/f.rs\n");
    EXPECT_EQ(find(R"({"pattern":"*.rs","path":"d"})").text, "e.rs\nf.rs\n");
    EXPECT_EQ(find(R"({"pattern":"*.go"})"), tool_text("no files; looked through: 6"));
    EXPECT_EQ(find(R"({})"), tool_missing_argument("pattern"));
}

TEST_F(SearchToolsTest, FindAnsweredByTheIndexOrTheWalk)
{
    put("lib/z.rs", "x\n");
    put("src/a.rs", "x\n");
    put("src/b.rs", "x\n");
    put("src/deep/c.rs", "x\n");
    // The table is fixed at this point: a file written later is on disk but not in the index,
    // which the second search relies on.
    give_index({"lib/z.rs", "src/a.rs", "src/b.rs", "src/deep/c.rs"});
    // The index's file list answers: its own files, no note.
    EXPECT_EQ(find(R"({"pattern":"*.rs","path":"src"})").text, "a.rs\nb.rs\ndeep/c.rs\n");
    // No indexed file below the directory: the walk answers and says why.
    put("empty/x.rs", "x\n");
    EXPECT_EQ(find(R"({"pattern":"*.rs","path":"empty"})").text,
              "x.rs\n(the walk answered: the index could not answer this one — a pattern with no three bytes in a "
              "row to look by, an empty directory, or a build under way — and the walk did)");
    give_index({});
    EXPECT_EQ(find(R"({"pattern":"*.go"})").text,
              "no files; looked through: 5 (the walk answered: the index could not answer this one — a pattern with "
              "no three bytes in a row to look by, an empty directory, or a build under way — and the walk did)");
}

} // namespace
} // namespace quarnel::tools
