/*
 * Checks the strict reading of a whole text as an unsigned 64-bit decimal number. A table gives
 * the expected answer for both treatments of a leading plus, and a second test writes numbers out
 * and reads them back near the places where the digit count or the range changes. Text that is not
 * entirely digits, or is too large, must give no value rather than a shortened or wrapped one.
 */
#include "text/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::text {
namespace {

using namespace std::literals;

TEST(TextNumber, ParseU64)
{
    // Range is judged by value and not by length: many leading zeros before the largest value are
    // fine, while one more than that value is refused.
    const struct {
        std::string_view text;
        std::optional<uint64_t> refused_plus; // LeadingPlus::refused
        std::optional<uint64_t> allowed_plus; // LeadingPlus::allowed
    } cases[] = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"007", 7, 7},
        {"4294967296", 4294967296u, 4294967296u},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"00000000000000000000018446744073709551615", UINT64_MAX, UINT64_MAX},
        {"+42", std::nullopt, 42},
        {"+0", std::nullopt, 0},
        // Edges: nothing, a lone sign, overflow by one and by a digit.
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"184467440737095516150", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        // Hostile: signs, spaces, separators, other digit forms.
        {"-0", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"+ 1", std::nullopt, std::nullopt},
        {"1_000", std::nullopt, std::nullopt},
        {"1,000", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1\0"sv "2"sv, std::nullopt, std::nullopt},
        {"\xd9\xa1", std::nullopt, std::nullopt}, // ARABIC-INDIC DIGIT ONE
        {"\xef\xbc\x91", std::nullopt, std::nullopt}, // FULLWIDTH DIGIT ONE
    };
    for (const auto& c : cases) {
        // Leaving the second argument out must mean the same as LeadingPlus::refused.
        EXPECT_EQ(parse_u64(c.text), c.refused_plus) << c.text;
        EXPECT_EQ(parse_u64(c.text, LeadingPlus::refused), c.refused_plus) << c.text;
        EXPECT_EQ(parse_u64(c.text, LeadingPlus::allowed), c.allowed_plus) << c.text;
    }
}

// Every value near a power of ten and near the top reads back as itself.
TEST(TextNumber, RoundTripsNearTheEdges)
{
    // The bound keeps the multiplication in range: the last base tried is 10^18, and the step to
    // 10^19 still fits and ends the loop. With base 1, the value base - 1 also covers zero.
    for (uint64_t base = 1; base <= UINT64_MAX / 10; base *= 10)
        for (const uint64_t v : {base - 1, base, base + 1})
            EXPECT_EQ(parse_u64(std::to_string(v)), v);
    // The loop ends when v wraps from UINT64_MAX to 0, which is defined for unsigned types. A test
    // for v <= UINT64_MAX would hold forever.
    for (uint64_t v = UINT64_MAX - 20; v != 0; ++v)
        EXPECT_EQ(parse_u64(std::to_string(v)), v);
}

} // namespace
} // namespace quarnel::text
