// The line diff of edits: the script against real diff tools, hunks, the budget, the word emphasis
// and the layout, as exact text.

#include "render/diff_ops.h"
#include "render/diff_render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::render {
namespace {

// Removed and added lines of one edit, as `diff_line_ops` counts them.
struct DiffCounts {
    uint32_t removed = 0;
    uint32_t added = 0;
};

DiffCounts diff_count_changes(std::string_view old_text, std::string_view new_text)
{
    const auto [old_lines, new_lines] = diff_split_lines(old_text, new_text);
    DiffCounts counts;
    // Equal operations fall through both branches and count on neither side. The counters stop at
    // UINT32_MAX instead of wrapping round to zero.
    for (const DiffOp& op : diff_line_ops(old_lines, new_lines)) {
        if (op.kind == DiffOpKind::Delete && counts.removed != UINT32_MAX)
            ++counts.removed;
        else if (op.kind == DiffOpKind::Insert && counts.added != UINT32_MAX)
            ++counts.added;
    }
    return counts;
}

std::vector<std::string> plain_lines(const std::vector<DiffEdit>& edits, std::optional<uint64_t> start = std::nullopt,
                                     std::optional<uint64_t> budget = std::nullopt)
{
    DiffRenderOptions options;
    options.start_line = start;
    options.budget = budget;
    options.width = 80;
    std::vector<std::string> lines;
    // The range is a member of a temporary result. Binding it keeps the whole result alive until
    // the loop ends, so the lines can be copied out one by one.
    for (auto& [style, line] : diff_render(edits, options).lines)
        lines.push_back(line);
    return lines;
}

// Styles drawn as visible marks: style n is "{n}", the reset "{/}".
struct MarkedStyles {
    // The position in the list is the number in the mark, so the 25 entries cover styles 0 to 24.
    // The emphasis tests expect numbers up to 24.
    std::vector<std::string> styles;
    MarkedStyles()
    {
        for (int i = 0; i < 25; ++i)
            styles.push_back("{" + std::to_string(i) + "}");
    }
    DiffStyles table() const { return {styles, "{/}"}; }
};

TEST(DiffSplit, BothSidesKeepTheEmptyLastLineOneSideDropsTerminators)
{
    using V = std::vector<std::string_view>;
    // With text on both sides, the CR and the empty piece after the last line feed are kept, so a
    // difference in line endings counts as a change. With one side empty there is nothing to
    // compare them with, and both are dropped.
    EXPECT_EQ(diff_split_lines("a\r\nb\n", "c"), std::make_pair(V{"a\r", "b", ""}, V{"c"}));
    EXPECT_EQ(diff_split_lines("", "a\r\nb\n"), std::make_pair(V{}, V{"a", "b"}));
    EXPECT_EQ(diff_split_lines("x\n\ny", ""), std::make_pair(V{"x", "", "y"}, V{}));
    EXPECT_EQ(diff_split_lines("", ""), std::make_pair(V{}, V{}));
}

TEST(DiffOps, ChangeRunsPutRemovedLinesFirst)
{
    const std::vector<std::string_view> old_lines{"a", "b", ""};
    const std::vector<std::string_view> new_lines{"a", "c", ""};
    // The comparison covers both indexes, so the one that does not apply is expected to be 0: the
    // removal has old index 1 and new index 0, the addition the reverse.
    const std::vector<DiffOp> expected{{DiffOpKind::Equal, 0, 0},
                                       {DiffOpKind::Delete, 1, 0},
                                       {DiffOpKind::Insert, 0, 1},
                                       {DiffOpKind::Equal, 2, 2}};
    EXPECT_EQ(diff_line_ops(old_lines, new_lines), expected);
}

TEST(DiffOps, EveryLineOfBothSidesAppearsOnceInOrder)
{
    const std::vector<std::string_view> old_lines{"x", "a", "b", "c", "y", "z"};
    const std::vector<std::string_view> new_lines{"a", "q", "c", "y", "w", "z", "z"};
    const std::vector<DiffOp> ops = diff_line_ops(old_lines, new_lines);
    // Each counter is the next line its side still has to give. A removal advances the old one, an
    // addition the new one and an equal line both, so a skipped, repeated or reordered line breaks
    // the match.
    uint32_t next_old = 0;
    uint32_t next_new = 0;
    for (const DiffOp& op : ops) {
        if (op.kind != DiffOpKind::Insert) {
            EXPECT_EQ(op.old_index, next_old++);
        }
        if (op.kind != DiffOpKind::Delete) {
            EXPECT_EQ(op.new_index, next_new++);
        }
        if (op.kind == DiffOpKind::Equal) {
            EXPECT_EQ(old_lines[op.old_index], new_lines[op.new_index]);
        }
    }
    // The loop alone would miss a script that stops early, so both counters must also have reached
    // the end of their sides.
    EXPECT_EQ(next_old, old_lines.size());
    EXPECT_EQ(next_new, new_lines.size());
}

TEST(DiffOps, TooLargeAMiddleIsAllRemovedThenAllAdded)
{
    std::string old_text;
    std::string new_text;
    for (int i = 0; i < 600; ++i)
        old_text += "old " + std::to_string(i) + "\n";
    for (int i = 0; i < 500; ++i)
        new_text += (i % 2 ? "old " + std::to_string(i) : "new " + std::to_string(i)) + "\n";
    // The 250 odd lines below 500 occur on both sides, so an exact script would remove 350 and add
    // 250. The full 600 and 500 show that the search was given up: the middle has 1100 lines.
    const DiffCounts counts = diff_count_changes(old_text, new_text);
    EXPECT_EQ(counts.removed, 600u);
    EXPECT_EQ(counts.added, 500u);
}

TEST(DiffOps, MoreThanTheStepBoundFallsBackToo)
{
    // 300 lines replaced one by one need 600 steps: beyond the bound of 256.
    std::string old_text;
    std::string new_text;
    for (int i = 0; i < 300; ++i) {
        old_text += "a" + std::to_string(i) + "\n";
        new_text += (i % 2 ? "a" + std::to_string(i) : "b" + std::to_string(i)) + "\n";
    }
    // Every even line differs, which makes 150 removals and 150 additions, or 300 steps. The
    // middle has 598 lines, so it is the step bound that decides here, not the size. The last
    // line, a299, is the same on both sides and is matched before the fallback, hence one less
    // than 300 in each count.
    const DiffCounts counts = diff_count_changes(old_text, new_text);
    EXPECT_EQ(counts.removed, 300u - 1);
    EXPECT_EQ(counts.added, 300u - 1);
}

// Counts of "< " and "> " lines of `diff --minimal`, and of `git diff --no-index --numstat`.
struct PeerCounts {
    uint64_t removed = 0;
    uint64_t added = 0;
    bool operator==(const PeerCounts&) const = default;
};

void write_file(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps the bytes as given. The stream closes when the function returns, so the
    // file is complete before a tool reads it.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

PeerCounts diff_tool_counts(const quarnel::test::TempDir& dir)
{
    const quarnel::test::ProgramOutput out =
        quarnel::test::run_program("/usr/bin/diff", {{"--minimal", (dir / "old").string(), (dir / "new").string()}, {}, {}, "", ""});
    // diff exits with 0 for equal files and 1 for different ones. Only a higher code means that it
    // failed.
    EXPECT_LE(out.exit_code, 1) << out.err;
    PeerCounts counts;
    for (const std::string& line : quarnel::test::output_lines(out.out)) {
        // The test yields 0 or 1, so adding it counts the matching lines.
        counts.removed += line.starts_with("< ");
        counts.added += line.starts_with("> ");
    }
    return counts;
}

PeerCounts git_numstat_counts(const quarnel::test::TempDir& dir)
{
    // HOME points at the temporary directory and the system configuration is switched off, so
    // settings of the machine cannot change the counts. Relative names work because the program
    // runs in that directory.
    const quarnel::test::ProgramOutput out = quarnel::test::run_program(
        "/usr/bin/git", {{"diff", "--no-index", "--numstat", "old", "new"}, {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", dir.path().string()}}, {}, "", dir.path().string()});
    EXPECT_LE(out.exit_code, 1) << out.err;
    PeerCounts counts;
    // numstat prints the added count before the removed one, so the reads follow that order. For
    // equal files it prints nothing, the reads fail and both counts stay 0.
    std::istringstream in(out.out);
    in >> counts.added >> counts.removed;
    return counts;
}

TEST(DiffOps, CountsMatchDiffMinimalAndGitNumstat)
{
    // The fixed seed gives the same texts in every run, so a failing round can be repeated.
    std::mt19937 random(20261218);
    quarnel::test::TempDir dir;
    for (int round = 0; round < 30; ++round) {
        // Few distinct lines, so that many alignments are possible and a greedy one would lose.
        const int alphabet = 3 + static_cast<int>(random() % 12);
        // The length is 20 to 439. In the largest case 80 insertions make the new side 519 lines,
        // and 439 + 519 = 958 stays below the size bound, where the script is still minimal.
        const size_t length = 20 + random() % 420; // with the edits, a middle of at most 1024 lines
        std::vector<std::string> old_lines;
        for (size_t i = 0; i < length; ++i)
            old_lines.push_back("line " + std::to_string(random() % static_cast<unsigned>(alphabet)));
        std::vector<std::string> new_lines = old_lines;
        // A replacement costs two steps, one removal and one addition, so 80 edits need at most
        // 160 of the 256 allowed.
        const size_t edits = 1 + random() % 80; // at most 160 steps
        for (size_t e = 0; e < edits; ++e) {
            // The position may equal the size, which is valid for an insertion at the end. Erasing
            // and replacing need an existing line, so they check for it and otherwise leave the
            // text alone.
            const size_t at = random() % (new_lines.size() + 1);
            // The range is two wider than that of the old text, so some edits bring in lines the
            // old side cannot contain.
            const std::string line = "line " + std::to_string(random() % static_cast<unsigned>(alphabet + 2));
            switch (random() % 3) {
            case 0:
                new_lines.insert(new_lines.begin() + static_cast<std::ptrdiff_t>(at), line);
                break;
            case 1:
                if (at < new_lines.size())
                    new_lines.erase(new_lines.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                if (at < new_lines.size())
                    new_lines[at] = line;
            }
        }
        std::string old_text;
        std::string new_text;
        for (const std::string& line : old_lines)
            old_text += line + "\n";
        for (const std::string& line : new_lines)
            new_text += line + "\n";
        // Enough erasures could leave nothing. A single line feed keeps both sides non-empty, so
        // both are split by the same rule and keep their last empty piece, which then matches and
        // adds nothing to the counts.
        if (new_text.empty())
            new_text = "\n";
        write_file(dir / "old", old_text);
        write_file(dir / "new", new_text);
        const DiffCounts ours = diff_count_changes(old_text, new_text);
        const PeerCounts mine{ours.removed, ours.added};
        EXPECT_EQ(mine, diff_tool_counts(dir)) << "round " << round;
        EXPECT_EQ(mine, git_numstat_counts(dir)) << "round " << round;
    }
}

TEST(DiffEdits, FromWriteAndEditCalls)
{
    // A write carries no old text, so its edit has an empty old side and is drawn as all added.
    // Content that is not a string gives no edit.
    EXPECT_EQ(diff_edits_from_call("write", R"({"path":"a","content":"x\ny"})"),
              (std::vector<DiffEdit>{{"", "x\ny"}}));
    EXPECT_TRUE(diff_edits_from_call("write", R"({"path":"a","content":3})").empty());
    // The pair at the top level comes first, then the array in its order. The entry with "e" has
    // no new text and is skipped without losing the one after it.
    EXPECT_EQ(diff_edits_from_call("edit", R"( {"old":"a","new":"b","edits":[{"old":"c","new":"d"},{"old":"e"},{"old":"f","new":"g"}]} )"),
              (std::vector<DiffEdit>{{"a", "b"}, {"c", "d"}, {"f", "g"}}));
    // The list may also arrive as a string that itself holds JSON, and is then parsed a second
    // time.
    EXPECT_EQ(diff_edits_from_call("edit", R"({"edits":"[{\"old\":\"1\",\"new\":\"2\"}]"})"),
              (std::vector<DiffEdit>{{"1", "2"}}));
    // The edit tool's other key names count as it counts them.
    EXPECT_EQ(diff_edits_from_call("edit", R"({"old_string":"a","new_string":"b","edits":[{"old_text":"c","new_text":"d"}]})"),
              (std::vector<DiffEdit>{{"a", "b"}, {"c", "d"}}));
    EXPECT_TRUE(diff_edits_from_call("edit", R"({"new":"b"})").empty());
    EXPECT_TRUE(diff_edits_from_call("edit", "  ").empty());
    EXPECT_TRUE(diff_edits_from_call("edit", "[1]").empty());
    EXPECT_TRUE(diff_edits_from_call("read", R"({"old":"a","new":"b"})").empty());
}

TEST(DiffEdits, StartLineFromTheResultsFirstLine)
{
    // The number is looked for in the first line of the result, and digits end at the first other
    // character. Twenty nines exceed the 64-bit range and give no number rather than a wrapped
    // one. A write starts at 1 whatever its result says.
    EXPECT_EQ(diff_start_line("edit", "edited a.cpp from line 42 (3 lines)\r\nmore"), 42u);
    EXPECT_EQ(diff_start_line("edit", "edited\nfrom line 42"), std::nullopt);
    EXPECT_EQ(diff_start_line("edit", "from line x"), std::nullopt);
    EXPECT_EQ(diff_start_line("edit", "from line 99999999999999999999"), std::nullopt);
    EXPECT_EQ(diff_start_line("write", "anything"), 1u);
    EXPECT_EQ(diff_start_line("bash", "from line 3"), std::nullopt);
}

TEST(DiffRender, EmptyEditsDrawNothing)
{
    // Two empty sides split into no lines at all, so there is neither a row nor a note about lines
    // left out.
    const DiffRendered out = diff_render(std::vector<DiffEdit>{{"", ""}}, {});
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(out.left_out, 0u);
}

TEST(DiffRender, NewFileIsAllAddedNumberedFromOne)
{
    const std::vector<DiffEdit> edits{{"", "a\nb\n"}};
    EXPECT_EQ(plain_lines(edits, diff_start_line("write", "")), (std::vector<std::string>{"1 + a", "2 + b"}));
}

TEST(DiffRender, FinalEmptyLineIsNotShownAsContext)
{
    // Both texts end with a line feed, so both sides have an equal empty last piece. Drawn as
    // context it would add a blank row after "+ c".
    EXPECT_EQ(plain_lines({{"a\nb\n", "a\nc\n"}}), (std::vector<std::string>{"  a", "- b", "+ c"}));
}

TEST(DiffRender, ChangesFourLinesApartShareAHunkFiveApartDoNot)
{
    // Builds two changeable lines with gap equal lines between them. The two calls differ in the
    // letters alone, so the distance between the changes is exactly gap.
    auto text = [](int gap, char first, char second) {
        std::string t = std::string(1, first) + "\n";
        for (int i = 0; i < gap; ++i)
            t += "e" + std::to_string(i) + "\n";
        return t + std::string(1, second) + "\n";
    };
    // Each change keeps two lines of context on either side. A gap of four is filled by 2 + 2 and
    // nothing is hidden; with five, e2 is left over and the separator takes its place.
    const std::vector<std::string> four = plain_lines({{text(4, 'a', 'b'), text(4, 'A', 'B')}});
    EXPECT_EQ(std::count(four.begin(), four.end(), "···"), 0);
    EXPECT_EQ(four, (std::vector<std::string>{"- a", "+ A", "  e0", "  e1", "  e2", "  e3", "- b", "+ B"}));
    const std::vector<std::string> five = plain_lines({{text(5, 'a', 'b'), text(5, 'A', 'B')}});
    EXPECT_EQ(five, (std::vector<std::string>{"- a", "+ A", "  e0", "  e1", "···", "  e3", "  e4", "- b", "+ B"}));
}

std::string numbered(const char* stem, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(stem) + std::to_string(i) + "\n";
    return text;
}

TEST(DiffRender, BudgetSplitsARunBetweenRemovedAndAdded)
{
    struct Case {
        int removed;
        int added;
        size_t shown_removed;
        size_t shown_added;
        uint64_t left_out;
    };
    // With 30 on each side, the budget of 20 is halved and 60 - 20 = 40 lines are left out. With 2
    // against 30, the short side needs just 2 and the other gets the remaining 18, so 32 - 20 = 12
    // are left out.
    for (const Case& c : {Case{30, 30, 10, 10, 40}, Case{2, 30, 2, 18, 12}, Case{30, 2, 18, 2, 12}}) {
        DiffRenderOptions options;
        options.budget = 20;
        const DiffRendered out = diff_render(std::vector<DiffEdit>{{numbered("old ", c.removed), numbered("new ", c.added)}}, options);
        size_t removed = 0;
        size_t added = 0;
        for (auto& [style, line] : out.lines) {
            removed += line.starts_with("- ");
            added += line.starts_with("+ ");
        }
        EXPECT_EQ(removed, c.shown_removed);
        EXPECT_EQ(added, c.shown_added);
        EXPECT_EQ(out.left_out, c.left_out);
        EXPECT_EQ(out.lines.back().second, "\u2026 " + std::to_string(c.left_out) + " more changed lines");
    }
}

TEST(DiffRender, AfterTheBudgetRunsOutContextAndLaterHunksAreOnlyCounted)
{
    std::string old_text = "k0\n";
    std::string new_text = "k0\n";
    // Twelve replaced lines need 24 rows, more than the budget of 20, so the budget runs out
    // inside the first hunk. The six equal lines after them are more than two changes can share as
    // context, which puts the last change in a hunk of its own.
    for (int i = 0; i < 12; ++i) {
        old_text += "r" + std::to_string(i) + "\n";
        new_text += "n" + std::to_string(i) + "\n";
    }
    old_text += "k1\nk2\nk3\nk4\nk5\nk6\nlast old\nend\n";
    new_text += "k1\nk2\nk3\nk4\nk5\nk6\nlast new\nend\n";
    DiffRenderOptions options;
    options.budget = 20;
    options.note_suffix = " \u00B7 Ctrl+O";
    const DiffRendered out = diff_render(std::vector<DiffEdit>{{old_text, new_text}, {"x\n", "y\n"}}, options);
    std::vector<std::string> lines;
    for (auto& [style, line] : out.lines)
        lines.push_back(line);
    std::vector<std::string> expected{"  k0"};
    for (int i = 0; i < 10; ++i)
        expected.push_back("- r" + std::to_string(i));
    for (int i = 0; i < 10; ++i)
        expected.push_back("+ n" + std::to_string(i));
    expected.push_back("\u2026 8 more changed lines \u00B7 Ctrl+O");
    EXPECT_EQ(lines, expected);
    // Four lines of the first run, two of the later hunk and two of the second edit, 8 in all. One
    // note at the very end covers them, and the context after the cut is neither drawn nor
    // counted.
    EXPECT_EQ(out.left_out, 4u + 2 + 2);
}

TEST(DiffRender, OneMoreChangedLineIsSingularAndRussianAgrees)
{
    EXPECT_EQ(diff_more_lines_text(false, 1), "\u2026 1 more changed line");
    EXPECT_EQ(diff_more_lines_text(false, 2), "\u2026 2 more changed lines");
    // The Russian form follows the last digits: 22 ends in 2 and takes the form for a few, while
    // 11 takes the form for many although it ends in 1.
    EXPECT_EQ(diff_more_lines_text(true, 1), "\u2026 ещё 1 изменённая строка");
    EXPECT_EQ(diff_more_lines_text(true, 22), "\u2026 ещё 22 изменённые строки");
    EXPECT_EQ(diff_more_lines_text(true, 11), "\u2026 ещё 11 изменённых строк");
}

TEST(DiffRender, NumbersOnlyForTheFirstEditRightAligned)
{
    std::string old_text = numbered("l", 12);
    std::string new_text = old_text;
    // The search includes the line feed and the replacement has the same length, so exactly one
    // line changes, the eleventh.
    new_text.replace(new_text.find("l10\n"), 4, "L10\n");
    const std::vector<std::string> lines = plain_lines({{old_text, new_text}, {"p\n", "q\n"}}, 95);
    // The start line belongs to the first line of the text, so l10 is 95 + 10 = 105, and its
    // removed and added rows share that number. The second edit has no known position and is drawn
    // without a number column.
    EXPECT_EQ(lines, (std::vector<std::string>{"103   l8", "104   l9", "105 - l10", "105 + L10", "106   l11", "···",
                                               "- p", "+ q"}));
}

TEST(DiffRender, PairedLinesEmphasiseOnlyTheChangedWords)
{
    const MarkedStyles marks;
    DiffRenderOptions options;
    options.styles = marks.table();
    options.indent = "    ";
    const DiffRendered out = diff_render(std::vector<DiffEdit>{{"let total = a + b;", "let total = a + c;"}}, options);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], std::make_pair(uint8_t{9}, std::string("    {9}- let total = a + {24}b{/}{9};{/}")));
    EXPECT_EQ(out.lines[1], std::make_pair(uint8_t{8}, std::string("    {8}+ let total = a + {23}c{/}{8};{/}")));
}

TEST(DiffRender, WordsAreNeverSplitAndUnlikeLinesNotPaired)
{
    const MarkedStyles marks;
    DiffRenderOptions options;
    options.styles = marks.table();
    // In the first pair foo_bar counts as one word, so the shared foo_ is no reason to mark the
    // rest. The others are two blank lines and two lines with just a space in common.
    for (auto [old_line, new_line] : {std::pair{"foo_bar(x)", "foo_baz(x)"}, std::pair{"   ", "\t \t"},
                                      std::pair{"alpha beta", "gamma delta"}}) {
        const DiffRendered out = diff_render(std::vector<DiffEdit>{{old_line, new_line}}, options);
        for (auto& [style, line] : out.lines)
            EXPECT_EQ(line.find("{2"), std::string::npos) << line;
    }
}

TEST(DiffRender, CutLinesEndWithAnEllipsisAndDropAHighlightPastTheCut)
{
    const MarkedStyles marks;
    DiffRenderOptions options;
    options.styles = marks.table();
    options.cut = true;
    options.width = 14; // 2 cells of indent, 2 of prefix: 10 for the text
    options.indent = "  ";
    const DiffRendered out =
        diff_render(std::vector<DiffEdit>{{"0123456789abcdef X end", "0123456789abcdef Y end"}}, options);
    ASSERT_EQ(out.lines.size(), 2u);
    // Of the 10 cells one goes to the ellipsis, which leaves nine characters. The differing letter
    // stands at offset 17, behind the cut, so no emphasis mark is opened.
    EXPECT_EQ(out.lines[0].second, "  {9}- 012345678\u2026{/}");
    EXPECT_EQ(out.lines[1].second, "  {8}+ 012345678\u2026{/}");
}

TEST(DiffRender, UnsafeTextIsMadeVisible)
{
    // The escape byte becomes the two characters ^[ and the bracket after it stays as text, so the
    // terminal receives no colour sequence from the file's content.
    EXPECT_EQ(plain_lines({{"", "a\x1b[31mb\n"}}), (std::vector<std::string>{"+ a^[[31mb"}));
}

} // namespace
} // namespace quarnel::render
