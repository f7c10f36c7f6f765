// The two rules a text must pass to stand as a model name.
#include "state/models/model_name.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

// The wording shared by the refusals in the test below, so that each case spells out only the
// quoted name that follows it.
constexpr std::string_view PREFIX = "a model name never has spaces or control characters in it: ";

// An empty `shown` marks a name that passes, which works because a refusal shows at least the two
// quotes. The empty name itself passes this rule, while the legacy rule tested further down
// refuses it.
TEST(CatalogModelName, ValidateRefusesSpaceAndControlsWithTheNameEscaped)
{
    const struct {
        std::string name;
        std::string shown; // empty: the name passes
    } cases[] = {
        {"", ""},
        {"gpt-6", ""},
        {"ünïcode-模型", ""},
        {"gpt 6", "\"gpt 6\""},
        {"a\tb", "\"a\\tb\""},
        {"a\nb\r", "\"a\\nb\\r\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"q\"x\\y' z", "\"q\\\"x\\\\y\\' z\""},
        {"a\x7f", "\"a\\u{7f}\""},
        {"a\u00a0b", "\"a\\u{a0}b\""},
        {"a\u3000b", "\"a\\u{3000}b\""},
        {"\u0301x y", "\"\\u{301}x y\""},   // a combining mark at the start
        {"x\u0301 y", "\"x\u0301 y\""},     // elsewhere it stays
        {"a\u2028\u200bb", "\"a\\u{2028}\\u{200b}b\""},
        {"\u00e9 \U0001F600", "\"\u00e9 \U0001F600\""},
    };
    for (const auto& c : cases) {
        const Result<void> r = model_name_validate(c.name);
        if (c.shown.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name;
            continue;
        }
        // ASSERT rather than EXPECT: the next lines read `r.error()`, which may only be read when
        // there is no value.
        ASSERT_FALSE(r.has_value()) << c.shown;
        EXPECT_EQ(r.error().message(), std::string(PREFIX) + c.shown);
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    }
}

TEST(CatalogModelName, LegacyRuleAddsLengthAndTheFileFormatCharacters)
{
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"deepseek-v4-flash", true},
        {"openai/gpt-6:free", true},
        {std::string(4096, 'a'), true},
        {std::string(4097, 'a'), false},
        {"", false},
        {"http://x", false},
        {"a=b", false},
        {"a\"b", false},
        {"a#b", false},
        {"a,b", false},
        {"a[b", false},
        {"a]b", false},
        {"a\\b", false},
        {"a b", false},
        {"a\u0085b", false},
    };
    // The name is cut to 40 bytes in the failure text, or the cases of 4096 and 4097 letters would
    // flood the output.
    for (const auto& c : cases)
        EXPECT_EQ(legacy_model_name_valid(c.name), c.valid) << c.name.substr(0, 40);
}

} // namespace
} // namespace quarnel::state
