#include "text/glob.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarnel::text {
namespace {

struct GlobCase {
    std::string_view pattern;
    std::string_view path;
    bool matches;
};

// The matcher's rules, case by case.
constexpr GlobCase GLOB_TABLE[] = {
    // Empty pattern and `**`.
    {"", "", true},
    {"", "a", false},
    {"**", "", true},
    {"**", "a", true},
    {"**", "a/b/c", true},
    // A name and `**` below it: the name itself and every path under it.
    {"src/**", "src", true},
    {"src/**", "src/a", true},
    {"src/**", "src/a/b", true},
    {"src/**", "srcx/a", false},
    {"src/**", "lib/src/a", false},
    // `**` then a name: that name at any depth, the top level included.
    {"**/a.key", "a.key", true},
    {"**/a.key", "x/a.key", true},
    {"**/a.key", "x/y/a.key", true},
    {"**/a.key", "x/b.key", false},
    // Two names with zero or more segments between them.
    {"a/**/b", "a/b", true},
    {"a/**/b", "a/x/b", true},
    {"a/**/b", "a/x/y/b", true},
    {"a/**/b", "a/x/y/c", false},
    {"a/**/b/**/c", "a/1/b/2/3/c", true},
    {"a/**/b/**/c", "a/b/c", true},
    // `*` never crosses a '/'.
    {"*.key", "a.key", true},
    {"*.key", "dir/a.key", false},
    {"*/*", "a/b", true},
    {"*/*", "a", false},
    {"*/*", "a/b/c", false},
    {"*", "", false},
    {"a*", "a", true},
    {"a**b", "axxb", true},   // a run of stars inside a segment acts as one
    {"a**b", "ax/xb", false}, // and still stays within it
    {"*a*b*c*", "xaybzc", true},
    {"*a*b*c*", "xaybz", false},
    {"*.tar.gz", "x.tar.gz", true},
    // `?` is one character, of one or several bytes.
    {"?", "a", true},
    {"?", "é", true},
    {"??", "é", false},
    {"?", "", false},
    {"a?c", "abc", true},
    {"a?c", "a/c", false},
    // Classes.
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[a-c]", "b", true},
    {"[a-c]", "d", false},
    {"[!abc]", "d", true},
    {"[!abc]", "a", false},
    {"[^a-c]", "z", true},
    {"[^a-c]", "c", false},
    {"[]]", "]", true},
    {"[]a]", "a", true},
    {"[!]]", "]", false},
    {"[!]]", "x", true},
    {"[a-]", "a", true},
    {"[a-]", "-", true},
    {"[a-]", "b", false},
    {"[z-a]", "m", false},
    {"[z-a]", "z", false},
    {"[ab", "[ab", true},
    {"[ab", "a", false},
    {"x[ab", "x[ab", true},
    {"[\\]]", "]", true},
    {"[\\-a]", "-", true},
    {"[à-ü]", "é", true},
    {"[à-ü]", "a", false},
    {"[!a]", "é", true},
    {"[a]", "", false},
    {"*[0-9]", "file7", true},
    {"*[0-9]", "file", false},
    // Backslash escapes.
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"a\\?", "a?", true},
    {"a\\?", "ab", false},
    {"a\\", "a\\", true},
    {"a\\", "a", false},
    {"a\\b", "ab", true},
    // A backslash never separates segments.
    {"*", "a\\b", true},
    // Case matters; dot names get nothing special.
    {"*.KEY", "a.key", false},
    {"*", ".hidden", true},
    {"*.txt", ".txt", true},
    // Slashes at the ends.
    {"a", "a/", true},
    {"a/b", "a/b/", true},
    {"a", "/a", false},
    {"**/a", "/a", true},
    {"/a", "/a", true},
    {"a//b", "a//b", true},
    {"a/*/b", "a//b", true},
    {"a/b", "a//b", false},
    // Only the last `**` restarts; earlier segments stay fixed.
    {"x/**/y/z", "x/y/q/y/z", true},
    {"x/**/y/z", "x/y/z/q", false},
    {"**/*.rs", "src/deep/main.rs", true},
    {"**/*.rs", "src/deep/main.rsx", false},
    {"src/**/*.rs", "src/main.rs", true},
    {"src/**/*.rs", "main.rs", false},
};

TEST(TextGlob, TableOfCases)
{
    for (const GlobCase& c : GLOB_TABLE)
        EXPECT_EQ(glob_match(c.pattern, c.path), c.matches) << "pattern " << c.pattern << " path " << c.path;
}

TEST(TextGlob, InvalidUtf8NeverMatchesAClassButMatchesItsBytes)
{
    EXPECT_FALSE(glob_match("[!a]", "\xff"));
    EXPECT_TRUE(glob_match("?", "\xff"));
    EXPECT_TRUE(glob_match("*", "\xff\xfe"));
    EXPECT_TRUE(glob_match("\xff", "\xff"));
}

TEST(TextGlob, LongPathsWithManyStarsStayQuick)
{
    // A pattern that backtracks a great deal still answers (no recursion, no blow-up).
    const std::string path(4000, 'a');
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", path));
    std::string deep;
    for (int i = 0; i < 500; ++i)
        deep += "d/";
    deep += "x.rs";
    EXPECT_TRUE(glob_match("**/d/**/*.rs", deep));
    EXPECT_FALSE(glob_match("**/e/**/*.rs", deep));
}

// Where Python's fnmatch shares the rules (one segment: `*`, `?`, `[...]`, `[!...]`), both
// answer alike.
TEST(TextGlob, AgreesWithPythonFnmatchWithinOneSegment)
{
    const GlobCase cases[] = {
        {"*.py", "main.py", false}, {"*.py", "main.pyc", false}, {"a?c", "abc", false},
        {"[a-f]*", "dog", false},   {"[!a-f]*", "dog", false},  {"[]x]", "]", false},
        {"x[", "x[", false},        {"[a-]", "-", false},       {"*[0-9][0-9]", "v12", false},
        {"*a*b", "xaxb", false},    {"?é?", "aéb", false},      {"[z-a]", "q", false},
        {"", "", false},            {"**", "abc", false},       {"*.TXT", "a.txt", false},
    };
    std::string input;
    for (const GlobCase& c : cases) {
        input += c.pattern;
        input += '\t';
        input += c.path;
        input += '\n';
    }
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(
        "import sys, fnmatch\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    if not line: continue\n"
        "    p, s = line.split('\\t')\n"
        "    print('1' if fnmatch.fnmatchcase(s, p) else '0')\n",
        input);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::vector<std::string> answers = quarnel::test::output_lines(out.out);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(glob_match(cases[i].pattern, cases[i].path), answers[i] == "1")
            << "pattern " << cases[i].pattern << " path " << cases[i].path;
}

} // namespace
} // namespace quarnel::text
