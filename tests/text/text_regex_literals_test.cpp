/*
 * Checks what can be known about a match from the fixed text in a regex pattern. The pattern is
 * first turned into a tree of literals, sequences and alternatives, and from that tree a list of
 * texts is chosen, at least one of which a match must hold. Where the pattern is malformed or uses
 * syntax that changes the meaning of the text, the tree must say nothing, because a wrong need
 * would rule out real matches. A separate check tells whether a pattern has no special characters
 * and can be searched for as it stands.
 */
#include "text/regex_literals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarnel::text {
namespace {

using LiteralNeedTree = LiteralNeed;
using RequiredTexts = std::optional<std::vector<std::string>>;

LiteralNeedTree literal_need_of(std::string text) { return LiteralNeedTree::literal(std::move(text)); }

struct RegexLiteralsCase {
    const char* pattern;
    // Parts that match without fixed text leave no node, and a sequence with one part left is that
    // part itself: "(abc)?defg" is just the literal "defg".
    LiteralNeedTree need;
    // No value means that no list is good enough to search by, not that the pattern cannot match.
    RequiredTexts required;
};

TEST(TextRegexLiterals, TreesAndRequiredTexts)
{
    // An optional character leaves the literal before it: "colou?r" needs "colo" and "r". With "+"
    // it stays but ends the literal, so "ab+c" needs "ab" and "c". From a sequence the part with
    // the longer shortest text is taken, the later one on a tie: "foo.*bar" gives "bar". Two-byte
    // texts are too short to be required. An alternation needs a usable text from each branch, so
    // "foo|ba" gives nothing, and a branch such as ".*" makes the whole tree unconstrained.
    const RegexLiteralsCase cases[] = {
        {"fn main", literal_need_of("fn main"), std::vector<std::string>{"fn main"}},
        {"ab", literal_need_of("ab"), std::nullopt},
        {"foo.*bar", LiteralNeedTree::concat({literal_need_of("foo"), literal_need_of("bar")}), std::vector<std::string>{"bar"}},
        {"(foo|barbaz)qux", LiteralNeedTree::concat({LiteralNeedTree::alternation({literal_need_of("foo"), literal_need_of("barbaz")}), literal_need_of("qux")}),
         std::vector<std::string>{"qux"}},
        {"(foo|barbaz)", LiteralNeedTree::alternation({literal_need_of("foo"), literal_need_of("barbaz")}), std::vector<std::string>{"foo", "barbaz"}},
        {"foo|ba", LiteralNeedTree::alternation({literal_need_of("foo"), literal_need_of("ba")}), std::nullopt},
        {"colou?r", LiteralNeedTree::concat({literal_need_of("colo"), literal_need_of("r")}), std::vector<std::string>{"colo"}},
        {"ab+c", LiteralNeedTree::concat({literal_need_of("ab"), literal_need_of("c")}), std::nullopt},
        {"abc+defg", LiteralNeedTree::concat({literal_need_of("abc"), literal_need_of("defg")}), std::vector<std::string>{"defg"}},
        {"(?i)foo", LiteralNeedTree::unconstrained(), std::nullopt},
        {"(?=x)foo", LiteralNeedTree::unconstrained(), std::nullopt},
        {"foo(?", LiteralNeedTree::unconstrained(), std::nullopt},
        {"(?:foo)bar", LiteralNeedTree::concat({literal_need_of("foo"), literal_need_of("bar")}), std::vector<std::string>{"bar"}},
        {"(?P<name>hello)x", LiteralNeedTree::concat({literal_need_of("hello"), literal_need_of("x")}), std::vector<std::string>{"hello"}},
        {"(?<n>hello)", literal_need_of("hello"), std::vector<std::string>{"hello"}},
        {"\\d+px", literal_need_of("px"), std::nullopt},
        {"\\.rs", literal_need_of(".rs"), std::vector<std::string>{".rs"}},
        {"foo)bar", LiteralNeedTree::unconstrained(), std::nullopt},
        {".*", LiteralNeedTree::unconstrained(), std::nullopt},
        {"a|.*", LiteralNeedTree::unconstrained(), std::nullopt},
        {"[abc]def[^]x]ghi", LiteralNeedTree::concat({literal_need_of("def"), literal_need_of("ghi")}), std::vector<std::string>{"ghi"}},
        {"x[[:alpha:]]yz", LiteralNeedTree::concat({literal_need_of("x"), literal_need_of("yz")}), std::nullopt},
        {"\\x41bcd", literal_need_of("bcd"), std::vector<std::string>{"bcd"}},
        {"\\x{263a}bcd", literal_need_of("bcd"), std::vector<std::string>{"bcd"}},
        {"\\p{Greek}+word", literal_need_of("word"), std::vector<std::string>{"word"}},
        {"\\pLword", literal_need_of("word"), std::vector<std::string>{"word"}},
        {"(abc)?defg", literal_need_of("defg"), std::vector<std::string>{"defg"}},
        {"(abcd)+e", LiteralNeedTree::concat({literal_need_of("abcd"), literal_need_of("e")}), std::vector<std::string>{"abcd"}},
        {"ab{2,3}cde", LiteralNeedTree::concat({literal_need_of("a"), literal_need_of("cde")}), std::vector<std::string>{"cde"}},
        {"abc*?def", LiteralNeedTree::concat({literal_need_of("ab"), literal_need_of("def")}), std::vector<std::string>{"def"}},
        {"^import ", literal_need_of("import "), std::vector<std::string>{"import "}},
        {"héllo\\s", literal_need_of("héllo"), std::vector<std::string>{"héllo"}},
        {"\\", LiteralNeedTree::unconstrained(), std::nullopt},
        {"((abc|def)ghi|jkl)", LiteralNeedTree::alternation({LiteralNeedTree::concat({LiteralNeedTree::alternation({literal_need_of("abc"), literal_need_of("def")}), literal_need_of("ghi")}),
                                                  literal_need_of("jkl")}),
         std::vector<std::string>{"ghi", "jkl"}},
    };
    for (const RegexLiteralsCase& c : cases) {
        const LiteralNeedTree need = pattern_literal_need(c.pattern);
        EXPECT_EQ(need, c.need) << c.pattern;
        // The list is taken from the tree just compared, so a failure here alone points at the
        // choice of texts and not at the reading of the pattern.
        EXPECT_EQ(required_literals(need), c.required) << c.pattern;
    }
}

TEST(TextRegexLiterals, AnOctalCodeIsNoPartOfTheTextAfterIt)
{
    // \101 is "A": "bcd" is what a match of \101bcd must hold, not "01bcd".
    EXPECT_EQ(required_literals(pattern_literal_need("\\101bcd")), (std::vector<std::string>{"bcd"}));
    // An octal code takes at most three digits, a leading zero included: \014 is the code and the
    // second 1 is ordinary text.
    EXPECT_EQ(required_literals(pattern_literal_need("x\\0141bcd")), (std::vector<std::string>{"1bcd"}));
}

TEST(TextRegexLiterals, PlainLiteral)
{
    EXPECT_TRUE(pattern_is_plain_literal("fn main"));
    EXPECT_TRUE(pattern_is_plain_literal("héllo wörld"));
    EXPECT_TRUE(pattern_is_plain_literal(""));
    // Closing brackets count as special even without an opening one, so "a)" and "a]" are refused
    // too.
    for (const char* p : {"a.b", "a\\b", "^a", "a$", "a*", "a+", "a?", "(a", "a)", "[a", "a]", "{a", "a}", "a|b"})
        EXPECT_FALSE(pattern_is_plain_literal(p)) << p;
}

// A list of eight texts is still given, but a ninth alternative gives no list at all rather than
// the first eight.
TEST(TextRegexLiterals, EightAlternativesPassNineDoNot)
{
    std::string eight;
    std::vector<std::string> texts;
    for (int i = 0; i < 9; ++i) {
        const std::string word = "word" + std::to_string(i);
        if (i < 8)
            texts.push_back(word);
        if (i == 8) {
            // At this point the pattern holds word0 to word7, the same words as in texts. The
            // ninth is added only after this check, so both sides of the limit are tested on one
            // growing pattern.
            EXPECT_EQ(required_literals(pattern_literal_need(eight)), texts);
            eight += "|";
            eight += word;
            EXPECT_EQ(required_literals(pattern_literal_need(eight)), std::nullopt);
            break;
        }
        if (!eight.empty())
            eight += "|";
        eight += word;
    }
}

} // namespace
} // namespace quarnel::text
