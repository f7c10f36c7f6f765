/*
 * Checks two Base64 writers, one padded and one URL-safe without padding, against fixed pairs and
 * Python's base64 module, and two lenient readers against tables of good and bad text. The random
 * tests collect their inputs as hex, one per line, so that one Python run answers the whole batch,
 * and its lines are then compared with ours by index. That pairing needs one output line for each
 * input, in the same order. One reader names the fault it met; the other only gives no value.
 */
#include "text/base64.h"

#include "tests/support/hex.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::text {
namespace {

TEST(Base64, MatchesTheStandardVectors)
{
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
    };
    for (auto [bytes, want] : vectors) {
        // Starting from text already in the string shows that the encoder appends and leaves what
        // was there.
        std::string out = "prefix:";
        base64_encode(out, bytes);
        EXPECT_EQ(out, "prefix:" + std::string(want));
        // The predicted size includes padding: one byte and three bytes both give 4, and no bytes
        // give 0.
        EXPECT_EQ(base64_encoded_size(bytes.size()), want.size());
    }
}

TEST(Base64, MatchesPythonOnRandomBytes)
{
    // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(9);
    std::string input;
    std::vector<std::string> ours;
    for (int i = 0; i < 300; ++i) {
        std::string bytes;
        // Lengths run from 0 to 99, so empty input and each remainder modulo 3 can come up.
        size_t length = random() % 100;
        for (size_t k = 0; k < length; ++k)
            bytes.push_back(static_cast<char>(random()));
        std::string encoded;
        base64_encode(encoded, bytes);
        ours.push_back(encoded);
        // Hex keeps newline and zero bytes of the input from breaking the line-by-line exchange.
        input += quarnel::test::to_hex(bytes) + "\n";
    }
    // The slice drops just the empty piece after the last newline. An empty input is still an
    // empty line, answered by an empty line, so the counts stay equal.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python("import sys, base64\n"
                                                        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                                        "    print(base64.b64encode(bytes.fromhex(line)).decode())\n",
                                                        input);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(python.out);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(lines.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], lines[i]);
}

TEST(Base64, TheLenientReaderTakesWhatOtherProgramsWrite)
{
    struct Case {
        std::string_view text;
        // Each row sets either bytes or fault; the loop picks its branch by bytes and reads fault
        // only when bytes is absent.
        std::optional<std::string_view> bytes;
        std::optional<Base64Fault> fault;
    };
    // "-_-_" is the digits 62, 63, 62, 63, whose 24 bits are FB FF BF. "QQ" has room for two
    // padding signs, so a third is a Padding fault.
    const Case cases[] = {
        {"Zm9vYg==", "foob", std::nullopt},
        {"Zm9vYg", "foob", std::nullopt},         // padding left out
        {"Zm9v\nYmFy\r\n", "foobar", std::nullopt}, // wrapped lines
        {"-_-_", "\xfb\xff\xbf", std::nullopt},  // the URL alphabet
        {"+/+/", "\xfb\xff\xbf", std::nullopt},
        {"", "", std::nullopt},
        {"QQ===", std::nullopt, Base64Fault::Padding},
        {"QQ==QQ", std::nullopt, Base64Fault::Padding}, // text after padding
        {"YW*j", std::nullopt, Base64Fault::Character},
        {"YW.j", std::nullopt, Base64Fault::Character},
    };
    // The default digits accept both alphabets; url_only turns '+' and '/' into Character faults.
    EXPECT_EQ(base64_decode_lenient("-_-_", Base64Digits::url_only), std::string("\xfb\xff\xbf"));
    EXPECT_EQ(base64_decode_lenient("+/+/", Base64Digits::url_only), std::unexpected(Base64Fault::Character));
    for (const Case& c : cases) {
        const std::expected<std::string, Base64Fault> got = base64_decode_lenient(c.text);
        if (c.bytes) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.bytes) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), *c.fault) << c.text;
        }
    }
}

// The side channel's codec: URL-safe digits, no padding, against Python's own and back.
TEST(Base64Url, EncodesWithoutPaddingAndRoundTripsThroughPython)
{
    EXPECT_EQ([] { std::string out; b64url_encode(out, ""); return out; }(), "");
    EXPECT_EQ([] { std::string out; b64url_encode(out, "ab"); return out; }(), "YWI");
    // The 16 bits of FB FF split into 62, 63 and, with two zero bits added, 60: the digits '-',
    // '_' and '8'.
    EXPECT_EQ([] { std::string out; b64url_encode(out, "\xfb\xff"); return out; }(), "-_8");
    std::mt19937 random(11);
    std::string input;
    std::vector<std::string> ours;
    for (int i = 0; i < 200; ++i) {
        std::string bytes;
        const size_t length = random() % 40;
        for (size_t k = 0; k < length; ++k)
            bytes.push_back(static_cast<char>(random()));
        std::string encoded;
        b64url_encode(encoded, bytes);
        ours.push_back(encoded);
        // An optional compared with a string is unequal when empty, so a refused text fails here
        // without being dereferenced.
        EXPECT_EQ(b64_decode_lenient(encoded), bytes);
        input += quarnel::test::to_hex(bytes) + "\n";
    }
    // Python's URL-safe encoder pads its output, so the signs are stripped before comparing.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import sys, base64\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    print(base64.urlsafe_b64encode(bytes.fromhex(line)).decode().rstrip('='))\n",
        input);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(python.out);
    ASSERT_EQ(lines.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], lines[i]);
}

TEST(Base64Url, TheChannelsDecoderTakesEitherAlphabetAndAnyTrailingPadding)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> bytes;
    };
    // Unlike the reader above, this one takes surplus padding, even "====" alone. Five digits
    // leave 6 bits over, too few for a byte. "YR" is 011000 010001: the first eight bits are 'a'
    // and the last four, 0001, are dropped.
    const Case cases[] = {
        {"YWI", "ab"},          {"YWI=", "ab"},       {"YWI===", "ab"},    {"-_8", "\xfb\xff"},
        {"+/8", "\xfb\xff"},    {"+_8=", "\xfb\xff"}, {"", ""},            {"====", ""},
        {"YWJjZ", std::nullopt}, // 1 modulo 4
        {"YW*j", std::nullopt},  {"YW I", std::nullopt}, {"YW=I", std::nullopt},
        {"YR", "a"}, // spare low bits are not checked
    };
    for (const Case& c : cases)
        EXPECT_EQ(b64_decode_lenient(c.text), c.bytes) << c.text;
}

} // namespace
} // namespace quarnel::text
