#include "text/utf8.h"

#include "tests/support/hex.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::text {
namespace {

using namespace std::literals;

using quarnel::test::to_hex;

// Python 3 running `script` over `input`; its output lines.
std::vector<std::string> python_lines(const std::string& script, const std::string& input)
{
    const quarnel::test::ProgramOutput result = quarnel::test::run_python(script, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return quarnel::test::output_lines(result.out);
}

// Decoding with a replacement character per maximal invalid part, as our steps do.
std::string lossy(std::string_view bytes)
{
    std::string out;
    for (size_t pos = 0; pos < bytes.size();) {
        Utf8Step step = utf8_decode_at(bytes, pos);
        utf8_push(out, step.code_point);
        pos += step.length;
    }
    return out;
}

const std::vector<std::string> TRICKY = {
    "",
    "plain",
    "\xd0\xb6\xe2\x80\x94\xf0\x9f\x98\x80",
    "\x80",
    "\xbf\x80\x80",
    "\xc0\xaf",
    "\xc1\xbf",
    "\xc2",
    "\xc2\x41",
    "\xe0\x80\xaf",
    "\xe0\xa0",
    "\xe0\xa0\x41",
    "\xed\x9f\xbf",
    "\xed\xa0\x80",
    "\xef\xbf\xbf",
    "\xf0\x8f\xbf\xbf",
    "\xf0\x90\x80\x80",
    "\xf0\x90\x80",
    "\xf4\x8f\xbf\xbf",
    "\xf4\x90\x80\x80",
    "\xf5\x80\x80\x80",
    "\xfe\xff",
    "a\xe2\x82\xacz\xe2\x82",
    "\xf1\x80\x41\xc3",
};

// Python's UTF-8 codec is the reference: strict decoding for validity, and
// errors="replace" for the maximal invalid parts.
TEST(Utf8, AgreesWithPythonOnValidityAndReplacement)
{
    std::string input;
    for (const auto& bytes : TRICKY) input += to_hex(bytes) + "\n";
    const char* script = R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    b = bytes.fromhex(line)
    try:
        b.decode("utf-8"); valid = "1"
    except UnicodeDecodeError:
        valid = "0"
    print(valid, b.decode("utf-8", errors="replace").encode("utf-8").hex())
)";
    quarnel::test::ProgramOutput python = quarnel::test::run_program("/usr/bin/python3", {.args = {"-c", script}, .stdin_text = input});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    std::string expected;
    for (const auto& bytes : TRICKY)
        expected += std::string(utf8_is_valid(bytes) ? "1 " : "0 ") + to_hex(lossy(bytes)) + "\n";
    EXPECT_EQ(expected, python.out);
}

// The valid prefix read a step at a time, decoding every byte that is not ASCII.
size_t plain_valid_prefix(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = utf8_decode_at(bytes, i);
        if (!step.valid)
            return i;
        i += step.length;
    }
    return bytes.size();
}

// Long texts are looked at a block of ASCII at a time, their last bytes in one look at the final
// block: each awkward sequence at every place of the blocks and of the final block's overlap
// gives the valid prefix of the byte-wise reading.
TEST(Utf8, BlockStepsGiveTheValidPrefixOfTheBytewiseReading)
{
    for (const std::string_view bytes : TRICKY) {
        for (size_t lead = 0; lead <= 40; ++lead) {
            for (const size_t tail : {0, 1, 7, 15, 16, 17, 33}) {
                std::string text(lead, 'a');
                text.append(bytes);
                text.append(tail, 'z');
                EXPECT_EQ(utf8_valid_prefix(text), plain_valid_prefix(text)) << to_hex(text);
                EXPECT_EQ(utf8_is_valid(text), plain_valid_prefix(text) == text.size()) << to_hex(text);
            }
        }
    }
}

// Texts of 64 bytes or more are passed 32 ASCII bytes a step first (where the processor can): an
// awkward sequence after one, two or three such blocks, or in their overlap with the final block,
// still gives the byte-wise reading's valid prefix.
TEST(Utf8, LongAsciiRunsGiveTheValidPrefixOfTheBytewiseReading)
{
    for (const std::string_view bytes : TRICKY) {
        for (size_t lead = 28; lead <= 100; ++lead) {
            for (const size_t tail : {0, 1, 31, 32, 33}) {
                std::string text(lead, 'a');
                text.append(bytes);
                text.append(tail, 'z');
                EXPECT_EQ(utf8_valid_prefix(text), plain_valid_prefix(text)) << to_hex(text);
            }
        }
    }
}

TEST(Utf8, CharacterBoundaries)
{
    std::string_view text = "aж€";
    const bool boundaries[] = {true, true, false, true, false, false, true};
    for (size_t pos = 0; pos <= text.size(); ++pos)
        EXPECT_EQ(utf8_is_char_boundary(text, pos), boundaries[pos]) << pos;
    EXPECT_FALSE(utf8_is_char_boundary(text, text.size() + 1));
    // The cut at or below each position: inside a character it moves back to its first byte.
    const size_t floors[] = {0, 1, 1, 3, 3, 3, 6};
    for (size_t pos = 0; pos <= text.size(); ++pos)
        EXPECT_EQ(utf8_floor_boundary(text, pos), floors[pos]) << pos;
    EXPECT_EQ(utf8_floor_boundary(text, 1000), text.size());
    EXPECT_EQ(utf8_floor_boundary("", 5), 0u);
}

TEST(Utf8, CountsCharactersAndEachMalformedByteAsOne)
{
    EXPECT_EQ(utf8_char_count(""), 0u);
    EXPECT_EQ(utf8_char_count("a\xD0\xB6\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(utf8_char_count("a\xFF\xC3"), 3u) << "a stray byte and a cut sequence count one each";
}

TEST(Utf8, PushesEveryLengthAndReplacesWhatIsNotAScalarValue)
{
    const std::pair<char32_t, std::string_view> cases[] = {
        {U'A', "A"},           {0x7FF, "\u07ff"},       {0x800, "\u0800"}, {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\U00010000"}, {0x10FFFF, "\U0010ffff"}, {0xD800, "\ufffd"}, {0x110000, "\ufffd"},
    };
    for (const auto& [cp, bytes] : cases) {
        std::string out;
        utf8_push(out, cp);
        EXPECT_EQ(out, bytes) << static_cast<unsigned>(cp);
    }
}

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
        std::string out = ">";
        utf8_append_lossy(out, c.bytes);
        EXPECT_EQ(out, ">" + c.lossy) << to_hex(c.bytes);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << to_hex(c.bytes);
        EXPECT_EQ(utf8_is_valid(c.bytes), c.bytes == c.lossy) << to_hex(c.bytes);
    }
    std::string encoded;
    for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'})
        utf8_push(encoded, cp);
    EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8, LossyRepairMatchesPythonsReplaceDecoding)
{
    std::mt19937 random(13);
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
    for (const auto& bytes : samples)
        input += to_hex(bytes) + "\n";
    auto lines = python_lines("import sys\n"
                              "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                              "    print(bytes.fromhex(line).decode('utf-8', 'replace').encode('utf-8').hex())\n",
                              input);
    ASSERT_EQ(lines.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string out;
        utf8_append_lossy(out, samples[i]);
        EXPECT_EQ(to_hex(out), lines[i]) << to_hex(samples[i]);
        EXPECT_EQ(utf8_is_valid(samples[i]), out == samples[i]) << to_hex(samples[i]);
    }
}

// The steps the one decoder takes where decoders commonly differ: each case is the first step
// at offset 0 (code point, length of the maximal invalid part, validity).
TEST(Utf8, DecodesEachStepOfTheEdgeCases)
{
    struct Case {
        std::string_view bytes;
        char32_t code_point;
        size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\x7f", 0x7F, 1, true},
        {"\xc2\x80", 0x80, 2, true},
        {"\xdf\xbf", 0x7FF, 2, true},
        {"\xe0\xa0\x80", 0x800, 3, true},
        {"\xed\x9f\xbf", 0xD7FF, 3, true},
        {"\xee\x80\x80", 0xE000, 3, true},
        {"\xf0\x90\x80\x80", 0x10000, 4, true},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
        // Overlong forms: the lead alone, or the lead and nothing after a bad second byte.
        {"\xc0\x80", REPLACEMENT_CHARACTER, 1, false},
        {"\xc1\xbf", REPLACEMENT_CHARACTER, 1, false},
        {"\xe0\x9f\xbf", REPLACEMENT_CHARACTER, 1, false},
        {"\xf0\x8f\xbf\xbf", REPLACEMENT_CHARACTER, 1, false},
        // Surrogates, encoded as if they were characters.
        {"\xed\xa0\x80", REPLACEMENT_CHARACTER, 1, false},
        {"\xed\xbf\xbf", REPLACEMENT_CHARACTER, 1, false},
        // Past U+10FFFF, and leads that never start a character.
        {"\xf4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false},
        {"\xf5\x80\x80\x80", REPLACEMENT_CHARACTER, 1, false},
        {"\xff", REPLACEMENT_CHARACTER, 1, false},
        {"\x80", REPLACEMENT_CHARACTER, 1, false},
        // Truncated: the valid start is one unit, whether the text ends or a byte breaks it.
        {"\xc2", REPLACEMENT_CHARACTER, 1, false},
        {"\xe2\x82", REPLACEMENT_CHARACTER, 2, false},
        {"\xe2\x82z", REPLACEMENT_CHARACTER, 2, false},
        {"\xf0\x9f\x98", REPLACEMENT_CHARACTER, 3, false},
        {"\xf0\x9f\x98\xc3", REPLACEMENT_CHARACTER, 3, false},
    };
    for (const Case& c : cases) {
        const Utf8Step step = utf8_decode_at(c.bytes, 0);
        EXPECT_EQ(step.code_point, c.code_point) << to_hex(c.bytes);
        EXPECT_EQ(step.length, c.length) << to_hex(c.bytes);
        EXPECT_EQ(step.valid, c.valid) << to_hex(c.bytes);
        EXPECT_EQ(utf8_is_valid(c.bytes), c.valid && c.length == c.bytes.size()) << to_hex(c.bytes);
    }
    // The step at an offset reads the bytes from there, not from the start.
    EXPECT_EQ(utf8_decode_at("ab\xe2\x82\xac", 2).code_point, 0x20ACu);
    // The valid prefix stops at the first invalid step, past a word of ASCII.
    EXPECT_EQ(utf8_valid_prefix("0123456789\xc3\xa9\xed\xa0\x80"), 12u);
}

} // namespace
} // namespace quarnel::text
