// Ship actions' exact git and gh argument lists, their preview line, and the output shaping that
// bounds what the runs print.
#include "tools/git/output_shaping.h"
#include "tools/git/ship_action.h"

#include <gtest/gtest.h>

namespace quarnel::tools::git {
namespace {

// Compares whole argument lists. The arguments are not joined into a shell line, so a name such as
// "a b.txt" stays one argument without quotes.
TEST(GitShipSteps, EveryKindHasItsArguments)
{
    using Steps = std::vector<ShipStep>;
    // With nothing to stage there is no add step. The files staged already go in with the commit
    // and are not named.
    EXPECT_EQ(ship_steps(ShipCommit{{}, {"s.txt"}, "msg"}), (Steps{{"git", {"commit", "--message=msg"}}}));
    // The "--" keeps a file name that begins with a dash from being read as an option. In the same
    // way --message= holds its text in one argument.
    EXPECT_EQ(ship_steps(ShipCommit{{"a b.txt", "c"}, {}, "m"}),
              (Steps{{"git", {"add", "--", "a b.txt", "c"}}, {"git", {"commit", "--message=m"}}}));
    // A branch that has its upstream is pushed by a bare push: neither the remote nor the count of
    // 3 reaches the arguments.
    EXPECT_EQ(ship_steps(ShipPush{{"fork", "x", 3, false}}), (Steps{{"git", {"push"}}}));
    EXPECT_EQ(ship_steps(ShipPush{{"origin", "x", 0, true}}), (Steps{{"git", {"push", "--set-upstream", "origin", "x"}}}));
    // The push comes first, because the head branch must be on the remote before gh can make a
    // pull request of it.
    EXPECT_EQ(ship_steps(ShipPullRequest{"main", "x", "T", "B", UpstreamInfo{"origin", "x", 0, true}}),
              (Steps{{"git", {"push", "--set-upstream", "origin", "x"}},
                     {"gh", {"pr", "create", "--base=main", "--head=x", "--title=T", "--body=B"}}}));
    EXPECT_EQ(ship_steps(ShipComment{"hi", 7}), (Steps{{"gh", {"pr", "comment", "7", "--body=hi"}}}));
    // The thread id alone tells where the reply goes; the place "a.rs:3" and the number 7 do not
    // appear in the arguments.
    EXPECT_EQ(ship_steps(ShipReply{"T1", "a.rs:3", "ok", 7}),
              (Steps{{"gh",
                      {"api", "graphql", "-f", "query=" + std::string(REPLY_MUTATION), "-f", "thread=T1", "-f",
                       "body=ok"}}}));
    EXPECT_EQ(ship_steps(ShipReRun{{}, 7}), Steps{});
    // One step for each run, as gh run rerun takes a single run id.
    EXPECT_EQ(ship_steps(ShipReRun{{11, 12}, 7}),
              (Steps{{"gh", {"run", "rerun", "11", "--failed"}}, {"gh", {"run", "rerun", "12", "--failed"}}}));
    EXPECT_EQ(ship_steps(ShipMerge{9, MergeMethod::Squash, true, true}),
              (Steps{{"gh", {"pr", "merge", "9", "--squash", "--auto", "--delete-branch"}}}));
    EXPECT_EQ(ship_steps(ShipBranch{"topic"}), (Steps{{"git", {"switch", "--create", "topic"}}}));
}

TEST(GitShipSteps, PreviewQuotesWhatAShellWouldMisread)
{
    // Only the message's first line is shown. The blank line and "detail line" after it make the
    // +2.
    EXPECT_EQ(ship_preview(ShipCommit{{"src/a.rs"}, {}, "Fix the parser\n\ndetail line"}),
              "git add -- src/a.rs && git commit --message='Fix the parser' (+2 lines)");
    EXPECT_EQ(ship_preview(ShipCommit{{"a b.txt"}, {}, "m"}), "git add -- 'a b.txt' && git commit --message=m");
    // 81 characters are too long for the preview, which keeps the first 40 and marks the cut with
    // "…".
    const std::string long_arg(81, 'x');
    EXPECT_EQ(ship_preview(ShipBranch{long_arg}), "git switch --create '" + std::string(40, 'x') + "…'");
    EXPECT_EQ(ship_preview(ShipPullRequest{"main", "x", "a b\tc", "tab\tonly", std::nullopt}),
              "gh pr create --base=main --head=x --title='a bc' --body=tab\tonly");
    // An argument of the form --key=value is quoted after its "=", so the option stays readable.
    EXPECT_EQ(ship_preview(ShipComment{"a placeholder with spaces", 3}),
              "gh pr comment 3 --body='a placeholder with spaces'");
    // The text of the mutation is long and the same each time, so a short label stands in its
    // place.
    EXPECT_EQ(ship_preview(ShipReply{"T", "x", "ok", 1}),
              "gh api graphql -f query=<the reply mutation> -f thread=T -f body=ok");
    // A key with a space before its "=" that does not begin with "-" is quoted whole.
    EXPECT_EQ(ship_preview(ShipBranch{"a b=c"}), "git switch --create 'a b=c'");
}

TEST(GitOutputShaping, TailLinesKeepsTheLastSixty)
{
    std::string sixty, sixty_one;
    // The first string takes l1 to l60 and the second, for now, only l61. They are joined after
    // the loop into a text of 61 lines.
    for (int i = 1; i <= 61; ++i) {
        (i <= 60 ? sixty : sixty_one) += "l" + std::to_string(i) + "\r\n";
    }
    sixty_one = sixty + sixty_one;
    // Sixty lines are kept whole, without a note, and their \r\n becomes \n.
    EXPECT_EQ(tail_lines(sixty).substr(0, 4), "l1\nl");
    // 61 lines are one too many: l1 goes and the note counts it. The 28 bytes are the note's 25,
    // of which "…" takes three, and the 3 of "l2\n".
    EXPECT_EQ(tail_lines(sixty_one).substr(0, 28), "… 1 lines before these\nl2\n");
    EXPECT_EQ(tail_lines(""), "");
    // A last line without a line feed is given one, while an empty text stays empty.
    EXPECT_EQ(tail_lines("a"), "a\n");
}

TEST(GitOutputShaping, DiffAppendCutsAtLinesAndCharacters)
{
    std::string out = "head";
    diff_text_append("abc", out, 4);
    EXPECT_EQ(out, "headabc");

    std::string full(DIFF_BUDGET, 'x');
    // The text has used up its budget already, so the call must leave it as it is.
    diff_text_append("more", full, 0);
    EXPECT_EQ(full.size(), DIFF_BUDGET); // nothing, not even the note

    std::string lines;
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += "0123456789abcd\n"; // 15 bytes a line, 75000 bytes
    diff_text_append(big, lines, 0);
    // The division rounds down to whole lines: the budget's remainder after dividing by 15 would
    // be a broken line and is not used.
    const size_t kept = (DIFF_BUDGET / 15) * 15;
    EXPECT_EQ(lines.substr(kept), "… " + std::to_string(big.size() - kept) + " more bytes of the diff cut\n");

    std::string chars;
    std::string wide;
    // Two bytes for é and three for €. Without a line feed to cut at, the cut has to fall back on
    // the border of a character.
    for (int i = 0; i < 20000; ++i)
        wide += "é€"; // 5 bytes, no line feed
    diff_text_append(wide, chars, 0);
    const size_t cut = chars.find("… ");
    EXPECT_LE(cut, DIFF_BUDGET);
    // Stepping back to a character's border gives up at most two bytes here, so the cut must lie
    // close under the budget.
    EXPECT_GT(cut, DIFF_BUDGET - 4);
    // In each group of 5 bytes characters begin at 0 and 2. A remainder of 1, 3 or 4 would split
    // one and leave invalid UTF-8.
    EXPECT_EQ(cut % 5 == 0 || cut % 5 == 2, true); // never inside a character
}

TEST(GitOutputShaping, NoteWrap)
{
    // The text's own line feed is kept and another is put before the closing tag, hence the empty
    // line.
    EXPECT_EQ(git_note_wrap("a\n"), "<note from=\"quarnel\" about=\"git\">a\n\n</note>");
}

} // namespace
} // namespace quarnel::tools::git
