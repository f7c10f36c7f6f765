// The grep matcher: which lines a pattern hits in one text, and how a hit line is cut for the
// model.
#include "tools/search/search_matcher.h"

#include <gtest/gtest.h>

namespace quarnel::tools {
namespace {

std::vector<std::pair<uint64_t, std::string>> hit_lines(std::string_view pattern, bool ignore_case, std::string_view text,
                                                        uint64_t limit = 100, bool* reached = nullptr)
{
    const Result<SearchMatcher> matcher = build_search_matcher(pattern, ignore_case);
    EXPECT_TRUE(matcher) << pattern;
    std::vector<GrepMatch> hits;
    const bool at_limit = search_text_for_hits(*matcher, text, "f", limit, hits);
    if (reached)
        *reached = at_limit;
    std::vector<std::pair<uint64_t, std::string>> lines;
    for (const GrepMatch& hit : hits)
        lines.emplace_back(hit.line, hit.text);
    return lines;
}

using Lines = std::vector<std::pair<uint64_t, std::string>>;

TEST(SearchMatcher, LinesHitByLiteralsAndRegularExpressions)
{
    struct Case {
        std::string_view pattern;
        bool ignore_case;
        std::string_view text;
        Lines expected;
    };
    const Case cases[] = {
        {"foo", false, "foofoo\nbar\nx foo\n", {{1, "foofoo"}, {3, "x foo"}}},
        {"a.c", false, "abc xyz a-c\nac\n", {{1, "abc xyz a-c"}}},
        {"foo\\nbar", false, "foo\nbar\n", {}},
        // "ß" stands for its forms "ß" and "S" ("SS" is two characters): one S, never two.
        {"Straße", true, "STRASSE\nstraße\nStraSe\nSTRAẞE\n", {{2, "straße"}, {3, "StraSe"}, {4, "STRAẞE"}}},
        {"[é]t[É]", true, "ÉtÉ\nété\nete\n", {{1, "ÉtÉ"}, {2, "été"}}},
        {"ﬁle", true, "FIle\nﬁle\nfile\n", {{1, "FIle"}, {2, "ﬁle"}, {3, "file"}}},
        {"FOO", true, "foo\nxFoOy\nbar", {{1, "foo"}, {2, "xFoOy"}}},
        {"needle\\d+", false, "a needle\nneedle42 here\r\nneedle7", {{2, "needle42 here"}, {3, "needle7"}}},
        // Literals match raw bytes; a regular expression skips a line that is not UTF-8.
        {"key", false, "\xff key\n", {{1, "\xEF\xBF\xBD key"}}},
        {"k.y", false, "\xff key\nkey\n", {{2, "key"}}},
        {"^$", false, "a\n\nb\n", {{2, ""}}},
        // Prefilters of an alternation: every branch must give a literal.
        {"alpha|gamma", false, "beta\ngamma ray\nalphabet\n", {{2, "gamma ray"}, {3, "alphabet"}}},
        {"(fn|def) main", false, "def main():\nfn  main\nfn main() {}\n", {{1, "def main():"}, {3, "fn main() {}"}}},
        // A line hit more than once is one hit; the search goes on at the next line.
        {"ab", false, "abab ab\nxab\n\nab", {{1, "abab ab"}, {2, "xab"}, {4, "ab"}}},
        {"a\\d", false, "a1 a2 a3\n\na4", {{1, "a1 a2 a3"}, {3, "a4"}}},
        // The empty pattern hits every line, a last one without its line feed too.
        {"", false, "a\n\nb", {{1, "a"}, {2, ""}, {3, "b"}}},
        {"", false, "a\n", {{1, "a"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hit_lines(c.pattern, c.ignore_case, c.text), c.expected) << c.pattern;
}

// A folded pattern spells out the case forms of each letter beyond ASCII and leaves ASCII, escapes
// and characters without case forms to the engine's flag.
TEST(SearchMatcher, FoldedPatternsSpellOutCaseForms)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Straße", "Stra[ßS]e"},
        {"été", "[éÉ]t[éÉ]"},
        {"[é]", "[éÉ]"},
        {"[a-zé]+x", "[a-zéÉ]+x"},
        {"]é[", "][éÉ]["},
        {"\\é", "\\é"},
        {"a\\", "a\\"},
        {"中文", "中文"},
        {"ﬁ", "[ﬁFI]"},
        {"İ", "[i\u0307İ]"},
        {"ª", "ª"},
        {"needle(s|\\b)", "needle(s|\\b)"},
        {"\xff", "\xff"},
    };
    for (const auto& [pattern, folded] : cases)
        EXPECT_EQ(case_forms_pattern(pattern), folded) << pattern;
}

// A long line is recorded as a window around the first match on it, for a literal and a regular
// expression alike; a line of 512 bytes or less (a carriage return aside) whole.
TEST(SearchMatcher, LongLinesAreCutAroundTheFirstMatch)
{
    struct Case {
        size_t line_length;
        size_t needle_at;
        bool carriage_return;
    };
    const Case cases[] = {{512, 505, false}, {512, 505, true}, {513, 0, false}, {513, 506, false},
                          {600, 590, true},  {2000, 1200, false}, {2000, 3, false}};
    for (const Case& c : cases) {
        std::string line(c.line_length, 'x');
        for (size_t i = 0; i < line.size(); i += 7)
            line[i] = ' ';
        line.replace(c.needle_at, 7, "needle7");
        const std::string text = "before\n" + line + (c.carriage_return ? "\r\n" : "\n") + "after\n";
        const std::string expected = grep_line_excerpt(line, c.needle_at);
        for (const std::string_view pattern : {"needle7", "needle[0-9]", "ne+dle\\d"})
            EXPECT_EQ(hit_lines(pattern, false, text), (Lines{{2, expected}}))
                << pattern << " in a line of " << c.line_length << " at " << c.needle_at;
    }
}

TEST(SearchMatcher, LimitReachedMeansAFurtherLineExists)
{
    bool reached = false;
    EXPECT_EQ(hit_lines("x", false, "x\nx\nx\n", 2, &reached), (Lines{{1, "x"}, {2, "x"}}));
    EXPECT_TRUE(reached);
    EXPECT_EQ(hit_lines("x", false, "x\nx\n", 2, &reached), (Lines{{1, "x"}, {2, "x"}}));
    EXPECT_FALSE(reached);
    EXPECT_EQ(hit_lines("x", false, "x\n", 0, &reached), Lines{});
    EXPECT_TRUE(reached);
}

TEST(SearchMatcher, PatternErrorsCarryTheEngineText)
{
    const Result<SearchMatcher> matcher = build_search_matcher("(", false);
    ASSERT_FALSE(matcher);
    EXPECT_NE(matcher.error().message().find("missing )"), std::string::npos) << matcher.error().message();
    EXPECT_TRUE(build_search_matcher("(", false).error().kind() == ErrorKind::Invalid);
}

TEST(SearchMatcher, ExcerptsOfLongLines)
{
    std::string long_line(2000, 'a');
    for (size_t i = 0; i < long_line.size(); ++i)
        long_line[i] = char('a' + i % 26);
    EXPECT_EQ(grep_line_excerpt(long_line, 1000), "…" + long_line.substr(800, 400) + "… [+1600B]");
    const std::string six_hundred = long_line.substr(0, 600);
    EXPECT_EQ(grep_line_excerpt(six_hundred, 10), six_hundred.substr(0, 400) + "… [+200B]");
    EXPECT_EQ(grep_line_excerpt(six_hundred, 590), "…" + six_hundred.substr(200) + " [+200B]");
    const std::string whole = long_line.substr(0, 512);
    EXPECT_EQ(grep_line_excerpt(whole, 0), whole);
    EXPECT_EQ(grep_line_excerpt(whole + "\r", 0), whole);
    // Cuts fall on character boundaries: the window's start moves forward, its end back.
    std::string wide;
    while (wide.size() < 1200)
        wide += "é";
    const std::string cut = grep_line_excerpt(wide, 601);
    EXPECT_TRUE(cut.starts_with("…é"));
    EXPECT_NE(cut.find("é… [+"), std::string::npos) << cut;
    EXPECT_LE(cut.size(), 512u);
}

} // namespace
} // namespace quarnel::tools
