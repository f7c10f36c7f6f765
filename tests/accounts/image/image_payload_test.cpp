// Base64 both ways, JSON string bodies and dollar amounts of the image exchanges.
#include "accounts/image/image_payload.h"
#include "json/text.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// Pins the payload helpers to exact results: Base64 in both directions, strict decoding of JSON
// string bodies, and dollar texts turned into integer picodollars. Each test feeds literal inputs
// to free functions and shares no state with the others, so they may run in any order. The table
// loops print the row's text on failure, which names the input that broke.
TEST(ImagePayload, Base64EncodesStandardPadded)
{
    EXPECT_EQ(image_base64_encode(""), "");
    EXPECT_EQ(image_base64_encode("abc"), "YWJj");
    EXPECT_EQ(image_base64_encode("\xFF"), "/w==");
    EXPECT_EQ(image_base64_encode("ab"), "YWI=");
}

TEST(ImagePayload, Base64DecodesLenientlyButPaddingStrictly)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
        std::string_view error;
    };
    // Whitespace is skipped and absent padding accepted, but a third = or data after == fails. The
    // - and _ of the URL alphabet decode like + and /. A lone Q carries only six bits, so it
    // yields no byte and no error.
    const std::vector<Case> cases = {
        {"YW Jj\n", "abc", {}},
        {"QQ", "A", {}},
        {"QQ==", "A", {}},
        {"QQ= =\r\n", "A", {}},
        {"QQ===", std::nullopt, TEXT_BASE64_PADDING},
        {"QQ==QQ", std::nullopt, TEXT_BASE64_PADDING},
        {"Q", "", {}},
        {"-_-_", std::string("\xFB\xFF\xBF", 3), {}},
        {"+/+/", std::string("\xFB\xFF\xBF", 3), {}},
        {"YW*j", std::nullopt, TEXT_BASE64_CHARACTER},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        const std::expected<std::string, std::string_view> got = image_base64_decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.bytes) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
}

TEST(ImagePayload, JsonStringBodiesMustDecodeToValidText)
{
    EXPECT_EQ(json::json_string_decode_strict(R"(a\"b\nc)"), "a\"b\nc");
    EXPECT_EQ(json::json_string_decode_strict(R"(\u00e9)"), "\u00e9");
    EXPECT_EQ(json::json_string_decode_strict(R"(bad \x escape)"), std::nullopt);
    // 0xC3 opens a two-byte UTF-8 sequence that never continues.
    EXPECT_EQ(json::json_string_decode_strict("\xC3"), std::nullopt);
}

TEST(ImagePayload, DollarAmountsBecomeUnitsOfAPicodollar)
{
    // A dollar is 10^12 units, so 0.04 gives 40000000000. Decimals past the twelfth are cut, not
    // rounded: 0.1234567890129 ends in 9012. uint64_t ends near 18446744.07 dollars, so 18446745
    // gives nullopt instead of wrapping.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"0.04", 40000000000ull},
        {"+1", 1000000000000ull},
        {"1e-3", 1000000000ull},
        {"2.5E2", 250000000000000ull},
        {".5", 500000000000ull},
        {"5.", 5000000000000ull},
        {"0.1234567890129", 123456789012ull},
        {"18446744", 18446744000000000000ull},
        {"18446745", std::nullopt},
        {"1e30", std::nullopt},
        {"-0.01", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"NaN", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto& [text, picos] : cases)
        EXPECT_EQ(cost_dollars_to_picos(text), picos) << text;
}

} // namespace
} // namespace quarnel::accounts
