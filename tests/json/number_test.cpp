#include "json/reader.h"
#include "json/record_steps.h"
#include "tests/json/python_peer.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace quarnel::json {
namespace {

using enum JsonErrorKind;
using test::python_lines;

JsonError err_number(JsonErrorKind kind, size_t offset) { return {kind, offset}; }

TEST(JsonNumbers, IntegersWithinSixtyFourBits)
{
    struct Case {
        std::string_view text;
        JsonResult<int64_t> want;
        size_t position_after;
    };
    const Case cases[] = {
        {"0", 0, 1},
        {"-0", 0, 2},
        {" 42,", 42, 3},
        {"12abc", 12, 2}, // a following byte other than ".", "e", "E" ends the number
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), 20},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), 19},
        {"9223372036854775808", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"-9223372036854775809", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"18446744073709551616", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"99999999999999999999999", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {" 007", std::unexpected(err_number(InvalidNumber, 1)), 1},
        {"-01", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"1.0", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"1e3", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"1E3", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"-", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"-x", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"+1", std::unexpected(err_number(UnexpectedByte, 0)), 0},
        {"\"1\"", std::unexpected(err_number(UnexpectedByte, 0)), 0},
        {"  ", std::unexpected(err_number(UnexpectedEnd, 2)), 2},
    };
    for (const auto& c : cases) {
        JsonReader reader(c.text);
        EXPECT_EQ(json_read_i64(reader), c.want) << c.text;
        EXPECT_EQ(reader.position(), c.position_after) << c.text;
    }
}

// The integer grammar read plainly, for a text starting at the number: its value or error, and
// the position after it.
std::pair<JsonResult<int64_t>, size_t> plain_i64(std::string_view text)
{
    size_t i = text.starts_with('-') ? 1 : 0;
    const size_t first = i;
    __int128 value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > (__int128{1} << 64))
            value = __int128{1} << 64; // out of range either way
        ++i;
    }
    const bool negative = first == 1;
    const bool bad = i == first || (i - first > 1 && text[first] == '0') ||
                     (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) ||
                     value > (negative ? -__int128{std::numeric_limits<int64_t>::min()} : __int128{std::numeric_limits<int64_t>::max()});
    if (bad)
        return {std::unexpected(err_number(InvalidNumber, 0)), 0};
    return {static_cast<int64_t>(negative ? -value : value), i};
}

// A number followed by more text is read from one look at its block, one near the text's end byte
// by byte, and the record readers' inline step reads the compact ones itself: each reading gives
// the plain grammar's answer and position, whatever follows and wherever it stands.
TEST(JsonNumbers, BlockByteAndInlineReadingsAgree)
{
    const std::string_view numbers[] = {
        "0", "-0", "7", "42", "-42", "12345", "99999999", "100000000", "-100000000", "123456789012345",
        "-123456789012345", "999999999999999", "1234567890123456", "1798616631822", "9223372036854775807",
        "-9223372036854775808", "9223372036854775808", "12345678901234567890", "00", "007", "-01", "-", "-x", "x"};
    const std::string_view tails[] = {"", ",", "}", ".5", "e7", "E7", "abc", ",\"pad\":\"abcdefghijklmnopqrst\"}",
                                      " ]                    ", ".25,\"abcdefghijklmnop\"", "e+3]]]]]]]]]]]]]]]]]]]"};
    for (const std::string_view number : numbers) {
        for (const std::string_view tail : tails) {
            const std::string text = std::string(number) + std::string(tail);
            const auto [want, after] = plain_i64(text);
            if (number == "x") {
                JsonReader reader(text);
                EXPECT_EQ(json_read_i64(reader), JsonResult<int64_t>(std::unexpected(err_number(UnexpectedByte, 0)))) << text;
                continue;
            }
            JsonReader block(text), inline_step(text);
            EXPECT_EQ(json_read_i64(block), want) << text;
            EXPECT_EQ(block.position(), after) << text;
            EXPECT_EQ(json_read_i64_inline(inline_step), want) << text;
            EXPECT_EQ(inline_step.position(), after) << text;
            // After twenty bytes: a number near the end stands in a text longer than a block.
            const std::string padded = std::string(20, ' ') + text;
            const JsonResult<int64_t> padded_want =
                want ? want : JsonResult<int64_t>(std::unexpected(err_number(InvalidNumber, 20)));
            JsonReader late(padded), late_inline(padded);
            EXPECT_EQ(json_read_i64(late), padded_want) << padded;
            EXPECT_EQ(late.position(), after + 20) << padded;
            json_advance(late_inline, 20);
            EXPECT_EQ(json_read_i64_inline(late_inline), padded_want) << padded;
            EXPECT_EQ(late_inline.position(), after + 20) << padded;
        }
    }
}

TEST(JsonNumbers, DoublesAcceptLenientPointsAndSaturate)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view text;
        JsonResult<double> want;
        size_t position_after;
    };
    const Case cases[] = {
        {"1.", 1.0, 2},
        {"-.5", -0.5, 3},
        {"007.25", 7.25, 6},
        {"1e400", inf, 5},
        {"-1e400", -inf, 6},
        {"123456789e305", inf, 13},
        {"0.0000001e-400", 0.0, 14},
        {"1e-400", 0.0, 6},
        {"4.9e-324", 4.9e-324, 8},
        {"1.5E+2]", 150.0, 6},
        {"1e", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"1e+", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"1-2", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {" 1.2.3", std::unexpected(err_number(InvalidNumber, 1)), 1},
        {".", std::unexpected(err_number(UnexpectedByte, 0)), 0},
        {"-.", std::unexpected(err_number(InvalidNumber, 0)), 0},
        {"+1", std::unexpected(err_number(UnexpectedByte, 0)), 0},
        {"", std::unexpected(err_number(UnexpectedEnd, 0)), 0},
    };
    for (const auto& c : cases) {
        JsonReader reader(c.text);
        auto got = json_read_f64(reader);
        EXPECT_EQ(got, c.want) << c.text;
        if (got && *got == 0.0) {
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.want)) << c.text;
        }
        EXPECT_EQ(reader.position(), c.position_after) << c.text;
    }
    JsonReader negative_underflow("-1e-999");
    auto tiny = json_read_f64(negative_underflow);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, 0.0);
    EXPECT_TRUE(std::signbit(*tiny));
}

// Random number texts of every shape, compared bit for bit with Python's reading of
// the same text: correct rounding, subnormals, overflow and underflow.
TEST(JsonNumbers, DoublesMatchPythonBitForBit)
{
    std::mt19937_64 random(7);
    auto digits = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text.push_back(static_cast<char>('0' + random() % 10));
        return text;
    };
    std::vector<std::string> texts = {
        "0",      "-0",   "0.1",   "0.30000000000000004", "2.2250738585072011e-308", "2.2250738585072014e-308",
        "1e23",   "9007199254740993", "1.7976931348623157e308", "1.7976931348623159e308", "4.9406564584124654e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-320", "123456789012345678901234567890e-10",
    };
    for (int i = 0; i < 3000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        text += random() % 3 == 0 ? "0" : std::to_string(1 + random() % 9) + digits(random() % 25);
        if (random() % 2)
            text += "." + digits(1 + random() % 30);
        if (random() % 2) {
            text += random() % 2 ? "e" : "E";
            text += random() % 2 ? "-" : (random() % 2 ? "+" : "");
            text += std::to_string(random() % 340);
        }
        texts.push_back(text);
    }
    std::string input;
    for (const auto& text : texts)
        input += text + "\n";
    auto lines = python_lines(
        "import sys, json, struct\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    print(struct.pack('<d', float(json.loads(line, parse_int=float))).hex())\n",
        input);
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        JsonReader reader(texts[i]);
        auto value = json_read_f64(reader);
        ASSERT_TRUE(value) << texts[i];
        std::string bits(8, '\0');
        uint64_t word = std::bit_cast<uint64_t>(*value);
        for (int b = 0; b < 8; ++b)
            bits[b] = static_cast<char>(word >> (8 * b));
        EXPECT_EQ(quarnel::test::to_hex(bits), lines[i]) << texts[i];
    }
}

TEST(JsonNumbers, IntegersMatchPython)
{
    std::mt19937_64 random(11);
    std::vector<std::string> texts;
    for (int i = 0; i < 500; ++i) {
        uint64_t bits = random() >> (random() % 64);
        texts.push_back((random() % 2 ? "-" : "") + std::to_string(bits));
    }
    std::string input;
    for (const auto& text : texts)
        input += text + "\n";
    auto lines = python_lines("import sys, json\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    v = json.loads(line)\n"
                              "    print(v if -2**63 <= v < 2**63 else 'out of range')\n",
                              input);
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        JsonReader reader(texts[i]);
        auto value = json_read_i64(reader);
        if (lines[i] == "out of range") {
            EXPECT_EQ(value, std::unexpected(err_number(InvalidNumber, 0))) << texts[i];
        } else {
            ASSERT_TRUE(value) << texts[i];
            EXPECT_EQ(std::to_string(*value), lines[i]) << texts[i];
        }
    }
}

} // namespace
} // namespace quarnel::json
