/*
 * Checks how an edit whose `old` text is not found as written is matched more loosely, and what is
 * reported when no such match exists. near_match returns a variant, so the tests first settle
 * which alternative came back and then look inside it. Loose matches are also spliced into the
 * text, so that range and replacement are judged together by the resulting file. The rest covers
 * the numbered snippet of near_report and splicing at several offsets.
 */
#include "tools/edit/near_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarnel::tools;

namespace {

// A wrong alternative is recorded as a failure but does not end the test: the caller gets an empty
// NearLoose and goes on. ASSERT_NE cannot stand here, as it needs a function returning void.
NearLoose near_loose_of(std::string_view text, std::string_view old, std::string_view new_text)
{
    NearMatch match = near_match(text, old, new_text);
    auto* loose = std::get_if<NearLoose>(&match);
    EXPECT_NE(loose, nullptr) << "no loose match of `" << old << "`";
    return loose ? *loose : NearLoose{};
}

std::string near_applied(std::string_view text, const NearLoose& loose)
{
    // The match is a half-open byte range, so its length is end minus start and one offset is
    // enough.
    const uint64_t at[] = {loose.start};
    return splice_at_offsets(text, at, loose.end - loose.start, loose.replacement);
}

} // namespace

TEST(NearMatch, EachLooseningNamesItsStrategy)
{
    struct Case {
        std::string text, old, new_text, strategy, result;
    };
    // The strategies loosen step by step, and the name tells how far the match had to go. In the
    // last case the numbers 12 and 13 are not the real line numbers 1 and 2, so they are only
    // stripped, not compared, and they are stripped from `new` as well.
    const std::vector<Case> cases = {
        {"a\nvalue\nb\n", "value   ", "other", "ignoring trailing spaces and line ends", "a\nother\nb\n"},
        {"a\nword\nb\n", "  word  ", "new", "ignoring indentation", "a\nnew\nb\n"},
        {"say \xE2\x80\x9Chi\xE2\x80\x9D\n", "say \"hi\"", "say \"bye\"",
         "ignoring indentation and the kind of quotes and dashes", "say \"bye\"\n"},
        {"a \xE2\x80\x93 b\n", "a - b", "a + b", "ignoring indentation and the kind of quotes and dashes", "a + b\n"},
        {"alpha\nbeta\n", "12: alpha\n13: beta", "12: one\n13: two", "after taking the line numbers off `old`",
         "one\ntwo\n"},
    };
    for (const auto& c : cases) {
        NearLoose loose = near_loose_of(c.text, c.old, c.new_text);
        EXPECT_EQ(loose.strategy, c.strategy) << c.old;
        EXPECT_EQ(near_applied(c.text, loose), c.result) << c.old;
    }
}

TEST(NearMatch, NumberedOldWithOneUnnumberedLineTriesOnlyThePlainForm)
{
    // Stripping the number from the first line alone would give `alpha` and `beta`, which match;
    // one line without a number is enough to keep that from being tried.
    NearMatch match = near_match("alpha\nbeta\n", "12: alpha\nbeta", "x");
    EXPECT_FALSE(std::holds_alternative<NearLoose>(match));
}

TEST(NearMatch, SeveralLoosePlacesAreAmbiguousWithAtMostEightLines)
{
    NearMatch two = near_match("  x\ny\n\tx\n", "x ", "z");
    ASSERT_TRUE(std::holds_alternative<NearAmbiguous>(two));
    // The first member holds line numbers counted from 1, the second the total. The outer
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(std::get<NearAmbiguous>(two), (NearAmbiguous{{1, 3}, 2}));

    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += " x\n";
    NearMatch many = near_match(ten, "x", "z");
    ASSERT_TRUE(std::holds_alternative<NearAmbiguous>(many));
    // The list stops at eight lines while the total still says 10.
    EXPECT_EQ(std::get<NearAmbiguous>(many), (NearAmbiguous{{1, 2, 3, 4, 5, 6, 7, 8}, 10}));
}

TEST(NearMatch, BlankOldOrEmptyFileGivesNothing)
{
    // An `old` of nothing but white space yields NearNone, not a closest place; so does an empty
    // file.
    EXPECT_TRUE(std::holds_alternative<NearNone>(near_match("a\n", "  \n \n", "x")));
    EXPECT_TRUE(std::holds_alternative<NearNone>(near_match("", "a", "x")));
}

TEST(NearMatch, ReplacementTakesTheFileLineEndsAndIndentation)
{
    // CRLF file: lines joined with CRLF, a CR already at the end of a line of `new` not doubled.
    NearLoose crlf = near_loose_of("one\r\ntwo\r\nthree\r\n", "one\ntwo ", "uno\r\ndos");
    // The trailing space in `old` is ignored, and since `old` has no final line end, the CRLF
    // after `two` lies outside the range and survives the splice.
    EXPECT_EQ(crlf.replacement, "uno\r\ndos");
    EXPECT_EQ(near_applied("one\r\ntwo\r\nthree\r\n", crlf), "uno\r\ndos\r\nthree\r\n");

    // Tab-indented file, old and new with four spaces; a line indented less stays as it is.
    const std::string file = "f() {\n\tif (a)\n\t\tgo();\n}\n";
    NearLoose tabs = near_loose_of(file, "    if (a)\n        go();", "    if (b)\n        stop();\n  end();");
    EXPECT_EQ(tabs.strategy, "ignoring indentation");
    // The four spaces `old` starts with stand for the file's one tab. `stop();` has eight, so four
    // become the tab and the other four stay spaces.
    EXPECT_EQ(near_applied(file, tabs), "f() {\n\tif (b)\n\t    stop();\n  end();\n}\n");
}

TEST(NearMatch, OldWithLineEndAndEmptyNewRemovesTheLinesWithTheirEnd)
{
    const std::string file = "keep\n  drop me\nkeep too\n";
    // Because `old` ends with a line feed, the range takes in the line's indentation and its line
    // end, and no blank line is left behind.
    NearLoose loose = near_loose_of(file, "drop me\n", "");
    EXPECT_EQ(near_applied(file, loose), "keep\nkeep too\n");
}

TEST(NearMatch, ClosestPlaceExplainsTheFirstDifference)
{
    std::string file;
    for (int i = 1; i <= 30; ++i)
        file += "line number " + std::to_string(i) + "\n";
    std::string old;
    for (int i = 5; i <= 24; ++i)
        old += (i == 19 ? std::string("changed here") : "line number " + std::to_string(i)) + "\n";
    NearMatch match = near_match(file, old, "x");
    ASSERT_TRUE(std::holds_alternative<NearClosest>(match));
    const NearReport& report = std::get<NearClosest>(match).report;
    // 20 lines, the 15th differs: from two lines after the window start, 21 lines shown.
    EXPECT_EQ(report.first_line, 7u);
    EXPECT_EQ(report.message, "line 19 is `line number 19`, `old` has `changed here`");
    EXPECT_TRUE(report.close);
    // The place is only the nearest one, so `located` stays false although `close` is true.
    EXPECT_FALSE(report.located);
    EXPECT_EQ(std::count(report.snippet.begin(), report.snippet.end(), '\n'), 21);
    EXPECT_TRUE(report.snippet.starts_with(" 7 | line number 7\n")) << report.snippet;
    EXPECT_TRUE(report.snippet.ends_with("27 | line number 27\n")) << report.snippet;
}

TEST(NearMatch, ClosestPlaceOfOneLineShowsOneLineAndCutsLongLines)
{
    const std::string long_line(161, 'q');
    NearMatch match = near_match("alpha beta\n" + long_line + "\n", long_line + "z", "x");
    ASSERT_TRUE(std::holds_alternative<NearClosest>(match));
    const NearReport& report = std::get<NearClosest>(match).report;
    // The snippet keeps all 161 characters; only the message cuts its quotes at 160. The lines
    // differ after that cut, so both quotes read the same.
    EXPECT_EQ(report.snippet, "2 | " + long_line + "\n");
    EXPECT_EQ(report.message, "line 2 is `" + long_line.substr(0, 160) + "…`, `old` has `" + long_line.substr(0, 160) + "…`");
}

TEST(NearMatch, OldPastTheEndOfTheFileSaysWhereTheFileEnds)
{
    // Both lines of the file agree with `old`, so the difference is the missing third line.
    NearMatch match = near_match("alpha\nbeta\n", "alpha\nbeta\ngamma\n", "x");
    ASSERT_TRUE(std::holds_alternative<NearClosest>(match));
    EXPECT_EQ(std::get<NearClosest>(match).report.message, "the file ends at line 2, `old` goes on with `gamma`");
}

TEST(NearReport, LocatesExactAndLooseFragmentsWithNumberedContext)
{
    std::string file;
    for (int i = 1; i <= 100; ++i)
        file += "row " + std::to_string(i) + "\n";
    auto exact = near_report(file, "row 97\nrow 98\n");
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->located);
    // Three lines of context before row 97 give 94; after row 98 the snippet runs to the last line
    // of the file.
    EXPECT_EQ(exact->first_line, 94u);
    // Ends at line 100: width 3.
    EXPECT_TRUE(exact->snippet.starts_with(" 94 | row 94\n")) << exact->snippet;
    EXPECT_TRUE(exact->snippet.ends_with("100 | row 100\n")) << exact->snippet;

    auto loose = near_report("a\n  b  \nc\n", "b");
    ASSERT_TRUE(loose);
    EXPECT_TRUE(loose->located);
    // The snippet shows whole lines with their own spaces, though the fragment is only `b`, and
    // the context stops at both ends of the file.
    EXPECT_EQ(loose->snippet, "1 | a\n2 |   b  \n3 | c\n");

    EXPECT_FALSE(near_report("", "b"));
}

TEST(SpliceAtOffsets, ReplacesEveryOffsetInOnePass)
{
    // Offsets refer to the original text. The replacement is one byte longer, so applying them in
    // turn to the growing text would miss the second `ab`, by then at 5.
    const uint64_t offsets[] = {0, 4, 8};
    EXPECT_EQ(splice_at_offsets("ab, ab, ab", offsets, 2, "xyz"), "xyz, xyz, xyz");
    EXPECT_EQ(splice_at_offsets("abc", {}, 1, "q"), "abc");
}
