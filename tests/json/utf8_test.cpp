/*
 * Compares the lossy UTF-8 repair, the validity test, the code point encoder and the ASCII trim
 * with expected bytes. Hand-written cases state how malformed input splits into replacement
 * characters, then seeded random bytes are sent as hex to a Python script whose decoder is the
 * reference. In both, validity is tied to repair: a text counts as valid exactly when repair
 * leaves it unchanged.
 */
#include "json/utf8.h"
#include "tests/json/python_peer.h"

#include <gtest/gtest.h>
#include <random>

namespace quarnel::json {
namespace {

using test::python_lines;

TEST(Utf8, MaximalSubpartsBecomeOneReplacementEach)
{
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string lossy;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xFF\xFE", R + R},
        {"\xE2\x82", R},                 // a cut sequence is one subpart
        {"\xE2\x82x", R + "x"},
        {"\xF0\x9F\x98", R},
        {"\xC0\xAF", R + R},             // overlong lead bytes are never valid
        {"\xE0\x80\x80", R + R + R},     // nor overlong three-byte forms
        {"\xED\xA0\x80", R + R + R},     // nor surrogates
        {"\xF4\x90\x80\x80", R + R + R + R}, // nor anything past U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\x80\x80", R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // The output starts non-empty, so a repair that overwrote the string instead of appending
        // to it would fail.
        std::string out = ">";
        utf8_append_lossy(out, c.bytes);
        EXPECT_EQ(out, ">" + c.lossy) << test::to_hex(c.bytes);
        EXPECT_EQ(utf8_is_valid(c.bytes), c.bytes == c.lossy) << test::to_hex(c.bytes);
    }
    std::string encoded;
    // One code point for each encoded length from one to four bytes, then the highest one,
    // U+10FFFF.
    for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'})
        utf8_append(encoded, cp);
    EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8, LossyRepairMatchesPythonsReplaceDecoding)
{
    std::mt19937 random(13);
    // Mostly bytes at the edges of the ranges UTF-8 tells apart. After E0, ED, F0 and F4 the
    // second byte has narrower limits (A0, 9F, 90 and 8F), so near misses come up often.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                         0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> samples;
    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        size_t length = random() % 24;
        for (size_t k = 0; k < length; ++k)
            bytes.push_back(static_cast<char>(random() % 3 ? interesting[random() % sizeof interesting] : 'a'));
        samples.push_back(bytes);
    }
    std::string input;
    // Hex keeps NUL and malformed bytes out of the line protocol. An empty sample becomes an empty
    // line, which the script still answers, as it drops only the piece after the last newline.
    for (const auto& bytes : samples)
        input += test::to_hex(bytes) + "\n";
    auto lines = python_lines("import sys\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    print(bytes.fromhex(line).decode('utf-8', 'replace').encode('utf-8').hex())\n",
                              input);
    ASSERT_EQ(lines.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string out;
        utf8_append_lossy(out, samples[i]);
        EXPECT_EQ(test::to_hex(out), lines[i]) << test::to_hex(samples[i]);
        EXPECT_EQ(utf8_is_valid(samples[i]), out == samples[i]) << test::to_hex(samples[i]);
    }
}

TEST(Utf8Trim, AsciiTrimTakesSpaceTabLineBreaksAndFormFeedButNotVerticalTab)
{
    // The no-break space, C2 A0, is not ASCII and stays, and a text of white space alone becomes
    // empty.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" \t\r\n\fword \t", "word"}, {"a b", "a b"}, {"", ""}, {" \n ", ""},
        {"\vx\v", "\vx\v"},           {"\xC2\xA0x", "\xC2\xA0x"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim_ascii_white_space(text), trimmed) << '"' << text << '"';
}

} // namespace
} // namespace quarnel::json
