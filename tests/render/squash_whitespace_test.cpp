// One short clean line out of free text.

#include "render/squash_whitespace.h"

#include <gtest/gtest.h>

namespace quarnel::render {
namespace {

TEST(SquashWhitespace, OneCleanLine)
{
    struct Case {
        std::string_view text;
        size_t max;
        std::string_view out;
    };
    const Case cases[] = {
        {"anything", 0, ""},
        {"one\n\ttwo", 80, "one two"},
        {"  \t\x01\x7f \u00A0\u3000\n", 80, ""},
        {"ab cd", 3, "ab"}, // no space that no character could follow
        {"ab cd", 4, "ab c"},
        {"ab cd", 5, "ab cd"},
        {"a\x1b" "b", 80, "ab"}, // a control between letters joins them
        {"a\x1b \x02 b", 80, "a b"},
        {"  lead and trail  ", 80, "lead and trail"},
        {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"}, // characters, not bytes
        {"a\u2028b\u0085c", 80, "a b c"},
        {"x\xff" "y", 80, "x\uFFFDy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(squash_whitespace(c.text, c.max), c.out) << c.text << " @" << c.max;
}

} // namespace
} // namespace quarnel::render
