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
        {"Straße", true, "STRASSE\nstraße\nStraSe\n", {{2, "straße"}}},
        {"FOO", true, "foo\nxFoOy\nbar", {{1, "foo"}, {2, "xFoOy"}}},
        {"needle\\d+", false, "a needle\nneedle42 here\r\nneedle7", {{2, "needle42 here"}, {3, "needle7"}}},
        // Literals match raw bytes; a regular expression skips a line that is not UTF-8.
        {"key", false, "\xff key\n", {{1, "\xEF\xBF\xBD key"}}},
        {"k.y", false, "\xff key\nkey\n", {{2, "key"}}},
        {"^$", false, "a\n\nb\n", {{2, ""}}},
        // Prefilters of an alternation: every branch must give a literal.
        {"alpha|gamma", false, "beta\ngamma ray\nalphabet\n", {{2, "gamma ray"}, {3, "alphabet"}}},
        {"(fn|def) main", false, "def main():\nfn  main\nfn main() {}\n", {{1, "def main():"}, {3, "fn main() {}"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hit_lines(c.pattern, c.ignore_case, c.text), c.expected) << c.pattern;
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
