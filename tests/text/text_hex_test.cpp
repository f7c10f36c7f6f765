/*
 * Checks the hex helpers in both directions, from single digits up to whole byte strings and
 * padded numbers. Most tests walk a table of inputs and expected texts, while the digit and
 * round-trip tests run through the 256 byte values. Encoding must give two digits per byte in the
 * asked letter case. Decoding must take both cases and give no value at all for malformed text,
 * rather than a partial result.
 */
#include "text/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::text {
namespace {

using namespace std::literals;

TEST(TextHex, DigitValueOfEveryByte)
{
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, bytes from 128 up turn negative here. They match none of the
        // ranges below and must give -1.
        const char c = static_cast<char>(b);
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        EXPECT_EQ(hex_digit_value(c), expected) << b;
        if (expected >= 0) {
            // The digit written for a value reads back as that value, in both cases.
            EXPECT_EQ(hex_digit_value(hex_digit(static_cast<unsigned>(expected))), expected);
            EXPECT_EQ(hex_digit_value(hex_digit(static_cast<unsigned>(expected), HexCase::upper)), expected);
        }
    }
    // Only the low four bits of the argument choose the digit: 0x1F is 31, its low bits are 15, so
    // the result is 'f'. The assertion also keeps hex_digit usable at compile time.
    static_assert(hex_digit(10) == 'a' && hex_digit(10, HexCase::upper) == 'A' && hex_digit(0x1F) == 'f');
}

TEST(TextHex, EncodeBytes)
{
    const struct {
        std::string_view bytes;
        std::string_view lower;
        std::string_view upper;
    } cases[] = {
        {"", "", ""},
        {"\0"sv, "00", "00"},
        {"\x01\x7f\x80\xff", "017f80ff", "017F80FF"},
        {"Az", "417a", "417A"},
        {"\xc3\xa9 \x1b[", "c3a9201b5b", "C3A9201B5B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_encode(c.bytes), c.lower);
        EXPECT_EQ(hex_encode(c.bytes, HexCase::upper), c.upper);
        // The "%" already in the string must survive, since hex_append adds to the end and does
        // not replace.
        std::string out = "%";
        hex_append(out, c.bytes, HexCase::upper);
        EXPECT_EQ(out, "%" + std::string(c.upper));
    }
    const std::array<uint8_t, 4> array = {0x00, 0x0f, 0xf0, 0xff};
    EXPECT_EQ(hex_encode(array), "000ff0ff");
    std::string one;
    hex_push_byte(one, 0xab);
    // A byte below 0x10 keeps its leading zero, so 0x0c adds "0C" and not "C".
    hex_push_byte(one, 0x0c, HexCase::upper);
    EXPECT_EQ(one, "ab0C");
}

TEST(TextHex, DecodeTakesPairsOfEitherCaseAndNothingElse)
{
    // In the last row the literal is split because "\01" would be read as one octal escape.
    // Joined, it is four characters with a NUL third.
    const struct {
        std::string_view hex;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"00", "\0"s},
        {"417a", "Az"},
        {"417A", "Az"},
        {"fFfF", "\xff\xff"},
        {"0", std::nullopt},      // odd count
        {"abc", std::nullopt},
        {"0g", std::nullopt},     // not a digit
        {"+1", std::nullopt},
        {" 01", std::nullopt},
        {"01 ", std::nullopt},
        {"0x01", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"00\0"sv "1"sv, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_decode(c.hex), c.bytes) << c.hex;
    // Every byte value survives the round trip.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(hex_decode(hex_encode(all)), all);
    EXPECT_EQ(hex_decode(hex_encode(all, HexCase::upper)), all);
}

TEST(TextHex, DigitsOnly)
{
    // Empty text passes, so a caller that needs at least one digit must check for that itself.
    EXPECT_TRUE(hex_digits_only(""));
    EXPECT_TRUE(hex_digits_only("0123456789abcdefABCDEF"));
    EXPECT_FALSE(hex_digits_only("12g4"));
    EXPECT_FALSE(hex_digits_only("12 4"));
    EXPECT_FALSE(hex_digits_only("\xff"));
}

TEST(TextHex, NumberWithoutLeadingZerosOrPadded)
{
    // The minimum only ever adds zeros: 0xff with 4 gives "00ff", and a 16-digit value with 20
    // gets four zeros in front. Zero still shows one digit when the minimum is 0.
    const struct {
        uint64_t value;
        size_t min_digits;
        HexCase letters;
        std::string_view shown;
    } cases[] = {
        {0, 1, HexCase::lower, "0"},
        {0, 0, HexCase::lower, "0"},
        {0x1b, 1, HexCase::lower, "1b"},
        {0x2065, 1, HexCase::lower, "2065"},
        {0x10FFFF, 1, HexCase::upper, "10FFFF"},
        {0xff, 4, HexCase::lower, "00ff"},
        {0xabc, 2, HexCase::lower, "abc"}, // longer than asked: never cut
        {0, 16, HexCase::lower, "0000000000000000"},
        {UINT64_MAX, 1, HexCase::lower, "ffffffffffffffff"},
        {0x8000000000000000ULL, 20, HexCase::upper, "00008000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_number(c.value, c.min_digits, c.letters), c.shown) << c.value;
}

} // namespace
} // namespace quarnel::text
