#include "text/ascii.h"

#include <gtest/gtest.h>

namespace quarnel::text {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLettersAndLeavesUtf8Bytes)
{
    EXPECT_EQ(ascii_lower("Content-Type: TEXT/Plain"), "content-type: text/plain");
    // "É" and "Ω" stay byte for byte: a locale-aware fold could change them.
    EXPECT_EQ(ascii_lower("\xC3\x89T\xCE\xA9"), "\xC3\x89t\xCE\xA9");
    EXPECT_EQ(ascii_lower("@[`{"), "@[`{");
}

TEST(AsciiCase, ComparesIgnoringAsciiCase)
{
    struct Case {
        std::string_view a, b;
        bool equal, a_starts_with_b, a_ends_with_b;
    };
    const Case cases[] = {
        {"Anthropic-Beta", "anthropic-beta", true, true, true},
        {"image/PNG", "image/png", true, true, true},
        {"HTTPS://host", "https://", false, true, false},
        {"model-THINKING", "-thinking", false, false, true},
        {"\xC3\x89", "\xC3\xA9", false, false, false},
        {"ab", "abc", false, false, false},
        {"", "", true, true, true},
        {"x", "", false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii_equal_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_starts_with_nocase(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_ends_with_nocase(c.a, c.b), c.a_ends_with_b) << c.a << " / " << c.b;
    }
    static_assert(ascii_equal_nocase("ABC", "abc"));
}

} // namespace
} // namespace quarnel::text
