// The inline markup of one line: emphasis, code, math, links, and what stays text.

#include "render/inline_spans.h"

#include <gtest/gtest.h>

#include "style_fixture.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;

std::string inline_of(std::string_view text, std::string_view restore = {}, const StyleRoles& roles = colour_roles())
{
    std::string out;
    markdown_render_inline(text, roles, out, restore, 0);
    return tagged(out);
}

struct Case {
    std::string_view text;
    std::string_view shown;
};

void expect_cases(std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(inline_of(c.text), c.shown) << c.text;
}

TEST(InlineSpans, EmphasisAndCode)
{
    expect_cases({
        {"a **bold** b", "a {b}bold{/} b"},
        {"***both***", "{b}{i}both{/}"},
        {"*it* and ~~gone~~", "{i}it{/} and {s}gone{/}"},
        {"run `ls -l` now", "run {code}ls -l{/} now"},
        {"**bold `code` still**", "{b}bold {code}code{/}{b} still{/}"},
        {"***a *b* c***", "{b}{i}a {i}b{/} c{/}"}, // nested spans return to the caller's style
        {"* not a span", "* not a span"},
        {"*space *", "*space *"},
        {"****", "****"},
        {"*a**b**", "{i}a{/}{i}b{/}*"}, // italic closes at the first star of a double run
        {"``x``", "`{code}x{/}`"},
        {"`*not bold*`", "{code}*not bold*{/}"},
        {"", ""},
    });
}

TEST(InlineSpans, RestoreStyleFollowsEachSpan)
{
    EXPECT_EQ(inline_of("**w** x", "\x1b[38;5;1m"), "{b}w{/}{heading} x");
}

TEST(InlineSpans, NestingStopsAtThreeLevels)
{
    // Bold > strike > italic is styled; a fourth level is written as text inside the third.
    EXPECT_EQ(inline_of("**a ~~b *c `d` c* b~~ a**"),
              "{b}a {s}b {i}c `d` c{/}{s} b{/}{b} a{/}");
}

TEST(InlineSpans, MathBetweenDollars)
{
    expect_cases({
        {"so $x^2$ grows", "so x\u00B2 grows"},
        {"$x$ alone", "$x$ alone"},
        {"costs $5 and $10 total", "costs $5 and $10 total"},
        {"$a_1$", "a\u2081"},
        {"$$\\sum x$$", "\u2211 x"},
        {"$$ab$$", "$$ab$$"},          // display math needs \ ^ _ or {
        {"$x^2$y", "$x^2$y"},          // glued to a word stays literal
        {"$x^2 $", "$x^2 $"},          // space before the closer
        {"$ x^2$", "$ x^2$"},          // space after the opener
        {"$x^2$/2", "$x^2$/2"},
        {"$$", "$$"},
        {"$\\$x^2$", "$x\u00B2"},     // a backslash skips the escaped dollar
    });
    std::string long_formula = "$x^";
    long_formula.append(600, 'a');
    long_formula += "$";
    EXPECT_EQ(inline_of(long_formula), long_formula);
}

TEST(InlineSpans, MathKeepsTheRestoreStyle)
{
    EXPECT_EQ(inline_of("**a $x^2$ b**"), "{b}a x\u00B2{b} b{/}");
}

TEST(InlineSpans, LinksAndImages)
{
    expect_cases({
        {"see [docs](https://x.io/a) now", "see {link https://x.io/a}{u}docs{/}{/link}{dim} (https://x.io/a){/} now"},
        {"[https://x.io](https://x.io)", "{link https://x.io}{u}https://x.io{/}{/link}"},
        {"![alt](pic.png)", "{u}alt{/}{dim} (pic.png){/}"},
        {"[a](b c)", "[a](b c)"},
        {"[](x)", "[](x)"},
        {"[a]()", "[a]()"},
        {"[a](x", "[a](x"},
        {"[a [b](c)", "[a {u}b{/}{dim} (c){/}"},
        {"[`main.rs`](file:///src/main.rs)", "{link file:///src/main.rs}{code}main.rs{/}{/link}"},
        // A file link hides its address only behind a label that names the file.
        {"[main](file:///src/main.rs)", "{link file:///src/main.rs}{u}main{/}{/link}{dim} (file:///src/main.rs){/}"},
        {"[main.rs](file:///src/main.rs)", "{link file:///src/main.rs}{u}main.rs{/}{/link}"},
        {"[src/main.rs](file:///src/main.rs)", "{link file:///src/main.rs}{u}src/main.rs{/}{/link}"},
        {"[/src/main.rs](file:///src/main.rs)", "{link file:///src/main.rs}{u}/src/main.rs{/}{/link}"},
        {"[ain.rs](file:///src/main.rs)", "{link file:///src/main.rs}{u}ain.rs{/}{/link}{dim} (file:///src/main.rs){/}"},
        {"[/main.rs](file:///src/main.rs)", "{link file:///src/main.rs}{u}/main.rs{/}{/link}{dim} (file:///src/main.rs){/}"},
        {"[`lib.rs`](file:///src/main.rs)",
         "{link file:///src/main.rs}{u}`lib.rs`{/}{/link}{dim} (file:///src/main.rs){/}"},
        {"[https://bank.example](file:///tmp/evil.sh)",
         "{link file:///tmp/evil.sh}{u}https://bank.example{/}{/link}{dim} (file:///tmp/evil.sh){/}"},
        {"[mail](mailto:a@b.c)", "{link mailto:a@b.c}{u}mail{/}{/link}{dim} (mailto:a@b.c){/}"},
        {"[x](javascript:alert)", "{u}x{/}{dim} (javascript:alert){/}"}, // no hyperlink for other schemes
        {"[x](http:/a)", "{u}x{/}{dim} (http:/a){/}"},
        {"[x](https://a\u009cb)", "{u}x{/}{dim} (https://a\uFFFDb){/}"}, // never a control inside the OSC
        // Printable ASCII only inside the OSC: any other byte leaves the address as text.
        {"[x](https://caf\u00e9.fr)", "{u}x{/}{dim} (https://caf\u00e9.fr){/}"},
        {"[x](https://a\x7f" "b)", "{u}x{/}{dim} (https://a^?b){/}"},
    });
}

TEST(InlineSpans, ColoursOffWritesNoEscapes)
{
    const StyleRoles plain = test::plain_roles();
    EXPECT_EQ(inline_of("**b** *i* `c` ~~s~~ [a](https://x.io)", {}, plain), "b i c s a (https://x.io)");
}

TEST(InlineSpans, ControlBytesAreVisible)
{
    expect_cases({
        {"a\x1b[31mb", "a^[[31mb"},
        {"**\x1b]0;x\x07**", "{b}^[]0;x^G{/}"},
        {"`a\tb`", "{code}a    b{/}"},
        {"a\\*b\\*", "a\\{i}b\\{/}"}, // a backslash is no escape
    });
}

TEST(InlineHelpers, CharacterTests)
{
    EXPECT_TRUE(contains_any_char("a^b", {'\\', '^', '_', '{'}));
    EXPECT_FALSE(contains_any_char("abc", {'\\', '^', '_', '{'}));
    EXPECT_TRUE(has_subscript_group("x_1"));
    EXPECT_TRUE(has_subscript_group("a_b x_{i}"));
    EXPECT_FALSE(has_subscript_group("snake_case_"));
}

} // namespace
} // namespace quarnel::render
