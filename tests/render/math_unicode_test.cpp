// TeX fragments rewritten as Unicode text.

#include "render/math_unicode.h"

#include <gtest/gtest.h>

#include "style_fixture.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;

// Renders with coloured roles unless told otherwise, so styling that slips into ordinary output
// shows up as a tag such as `{b}` and fails the comparison.
std::string math(std::string_view tex, const StyleRoles& roles = colour_roles())
{
    std::string out;
    math_render(tex, roles, out);
    return tagged(out);
}

TEST(MathRender, RewritesCommonTex)
{
    struct Case {
        std::string_view tex;
        std::string_view shown;
    };
    // An exponent group is mapped character by character or not at all: `2n` has superscripts for
    // both, but `i\pi` falls back to `^(...)`. The parentheses go when the raw form is a single
    // character, as in `x^\alpha`, and the same holds for fractions and roots: `a/b` against
    // `(a+b)/c`.
    const Case cases[] = {
        {"x^2", "x\u00B2"},
        {"x^{2n}", "x\u00B2\u207F"},
        {"x^10", "x\u00B90"}, // without braces only one character is the exponent
        {"a_{ij}", "a\u1D62\u2C7C"},
        {"a_b", "a_b"},
        {"e^{i\\pi}", "e^(i\u03C0)"},
        {"x^\\alpha", "x^\u03B1"},
        {"\\frac{a}{b}", "a/b"},
        {"\\frac{a+b}{c}", "(a+b)/c"},
        {"\\dfrac 1 2", "1/2"},
        {"\\sqrt{x+1}", "\u221A(x+1)"},
        {"\\sqrt{2}", "\u221A2"},
        {"\\alpha+\\beta<\\infty", "\u03B1+\u03B2<\u221E"},
        {"\\foo", "foo"},
        {"a\\,b\\:c\\;d\\ e", "a b c d e"},
        {"a\\!b", "ab"},
        {"\\left(x\\right)", "(x)"},
        {"\\{x\\}", "{x}"},
        {"{a}~{b}", "a b"},
        {"\\sqrt[3]{x}", "\u221A[3]x"}, // the root index has no meaning: the bracket is the argument
        {"x \\xrightarrow{f} y", "x \u2500f\u2192 y"},
        {"\\text{if } x \\ge 0", "if  x \u2265 0"},
        {"\\quad|\\qquad|", "  |    |"},
        {"a\\", "a"},
        {"x^{-1}", "x\u207B\u00B9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(math(c.tex), c.shown) << c.tex;
    }
    // One character without a mapped form sends the whole group to the raw form.
    EXPECT_EQ(math("x_{a+b}"), "x_(a+b)");
}

TEST(MathRender, BoldGroupIsStyledOnlyWithColours)
{
    EXPECT_EQ(math("\\mathbf{v}+w"), "{b}v{/}+w");
    EXPECT_EQ(math("\\bm{v}", test::plain_roles()), "v");
}

TEST(MathRender, ControlCharactersAreMadeVisible)
{
    // Both inputs hold real control bytes, ESC and BEL. They come out in caret form, and in the
    // second case the backslash before the byte is dropped.
    EXPECT_EQ(math("a\x1b[31mb"), "a^[[31mb");
    EXPECT_EQ(math("\\\x07"), "^G");
}

TEST(MathTakeGroup, TakesOneArgument)
{
    struct Case {
        std::string_view text;
        std::string_view group;
        std::string_view rest;
    };
    // Leading blanks are skipped and only the outer braces are removed. An unclosed brace takes
    // everything to the end, a command name stops at the first character that is not a letter, and
    // a multi-byte character is taken whole.
    const Case cases[] = {
        {"  {a{b}c}d", "a{b}c", "d"},
        {"{ab", "ab", ""},
        {"\\alpha2", "\\alpha", "2"},
        {"\\,x", "\\,", "x"},
        {"\\", "\\", ""},
        {"\u03B1b", "\u03B1", "b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const MathGroup got = math_take_group(c.text);
        EXPECT_EQ(got.group, c.group) << c.text;
        EXPECT_EQ(got.rest, c.rest) << c.text;
    }
}

TEST(MathMapChar, MapsByPosition)
{
    // `b` has index 1 in the first list, so index 1 of the second list is the answer.
    EXPECT_EQ(math_map_char(U'b', U"abc", U"xyz"), U'y');
    EXPECT_EQ(math_map_char(U'q', U"abc", U"xyz"), std::nullopt);
}

} // namespace
} // namespace quarnel::render
