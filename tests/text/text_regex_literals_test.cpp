#include "text/regex_literals.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarnel::text {
namespace {

using Need = LiteralNeed;
using Texts = std::optional<std::vector<std::string>>;

Need lit(std::string text) { return Need::literal(std::move(text)); }

struct RegexLiteralsCase {
    const char* pattern;
    Need need;
    Texts required;
};

TEST(TextRegexLiterals, TreesAndRequiredTexts)
{
    const RegexLiteralsCase cases[] = {
        {"fn main", lit("fn main"), std::vector<std::string>{"fn main"}},
        {"ab", lit("ab"), std::nullopt},
        {"foo.*bar", Need::concat({lit("foo"), lit("bar")}), std::vector<std::string>{"bar"}},
        {"(foo|barbaz)qux", Need::concat({Need::alternation({lit("foo"), lit("barbaz")}), lit("qux")}),
         std::vector<std::string>{"qux"}},
        {"(foo|barbaz)", Need::alternation({lit("foo"), lit("barbaz")}), std::vector<std::string>{"foo", "barbaz"}},
        {"foo|ba", Need::alternation({lit("foo"), lit("ba")}), std::nullopt},
        {"colou?r", Need::concat({lit("colo"), lit("r")}), std::vector<std::string>{"colo"}},
        {"ab+c", Need::concat({lit("ab"), lit("c")}), std::nullopt},
        {"abc+defg", Need::concat({lit("abc"), lit("defg")}), std::vector<std::string>{"defg"}},
        {"(?i)foo", Need::unconstrained(), std::nullopt},
        {"(?=x)foo", Need::unconstrained(), std::nullopt},
        {"foo(?", Need::unconstrained(), std::nullopt},
        {"(?:foo)bar", Need::concat({lit("foo"), lit("bar")}), std::vector<std::string>{"bar"}},
        {"(?P<name>hello)x", Need::concat({lit("hello"), lit("x")}), std::vector<std::string>{"hello"}},
        {"(?<n>hello)", lit("hello"), std::vector<std::string>{"hello"}},
        {"\\d+px", lit("px"), std::nullopt},
        {"\\.rs", lit(".rs"), std::vector<std::string>{".rs"}},
        {"foo)bar", Need::unconstrained(), std::nullopt},
        {".*", Need::unconstrained(), std::nullopt},
        {"a|.*", Need::unconstrained(), std::nullopt},
        {"[abc]def[^]x]ghi", Need::concat({lit("def"), lit("ghi")}), std::vector<std::string>{"ghi"}},
        {"x[[:alpha:]]yz", Need::concat({lit("x"), lit("yz")}), std::nullopt},
        {"\\x41bcd", lit("bcd"), std::vector<std::string>{"bcd"}},
        {"\\x{263a}bcd", lit("bcd"), std::vector<std::string>{"bcd"}},
        {"\\p{Greek}+word", lit("word"), std::vector<std::string>{"word"}},
        {"\\pLword", lit("word"), std::vector<std::string>{"word"}},
        {"(abc)?defg", lit("defg"), std::vector<std::string>{"defg"}},
        {"(abcd)+e", Need::concat({lit("abcd"), lit("e")}), std::vector<std::string>{"abcd"}},
        {"ab{2,3}cde", Need::concat({lit("a"), lit("cde")}), std::vector<std::string>{"cde"}},
        {"abc*?def", Need::concat({lit("ab"), lit("def")}), std::vector<std::string>{"def"}},
        {"^import ", lit("import "), std::vector<std::string>{"import "}},
        {"héllo\\s", lit("héllo"), std::vector<std::string>{"héllo"}},
        {"\\", Need::unconstrained(), std::nullopt},
        {"((abc|def)ghi|jkl)", Need::alternation({Need::concat({Need::alternation({lit("abc"), lit("def")}), lit("ghi")}),
                                                  lit("jkl")}),
         std::vector<std::string>{"ghi", "jkl"}},
    };
    for (const RegexLiteralsCase& c : cases) {
        const Need need = pattern_literal_need(c.pattern);
        EXPECT_EQ(need, c.need) << c.pattern;
        EXPECT_EQ(required_literals(need), c.required) << c.pattern;
    }
}

TEST(TextRegexLiterals, PlainLiteral)
{
    EXPECT_TRUE(pattern_is_plain_literal("fn main"));
    EXPECT_TRUE(pattern_is_plain_literal("héllo wörld"));
    EXPECT_TRUE(pattern_is_plain_literal(""));
    for (const char* p : {"a.b", "a\\b", "^a", "a$", "a*", "a+", "a?", "(a", "a)", "[a", "a]", "{a", "a}", "a|b"})
        EXPECT_FALSE(pattern_is_plain_literal(p)) << p;
}

TEST(TextRegexLiterals, EightAlternativesPassNineDoNot)
{
    std::string eight;
    std::vector<std::string> texts;
    for (int i = 0; i < 9; ++i) {
        const std::string word = "word" + std::to_string(i);
        if (i < 8)
            texts.push_back(word);
        if (i == 8) {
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
