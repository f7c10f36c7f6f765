#include "text/utf8.h"

#include "tests/support/hex.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::text {
namespace {

using namespace std::literals;

using quarnel::test::to_hex;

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
    test::ProgramOutput python = test::run_program("/usr/bin/python3", {.args = {"-c", script}, .stdin_text = input});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    std::string expected;
    for (const auto& bytes : TRICKY)
        expected += std::string(utf8_is_valid(bytes) ? "1 " : "0 ") + to_hex(lossy(bytes)) + "\n";
    EXPECT_EQ(expected, python.out);
}

TEST(Utf8, CharacterBoundaries)
{
    std::string_view text = "aж€";
    const bool boundaries[] = {true, true, false, true, false, false, true};
    for (size_t pos = 0; pos <= text.size(); ++pos)
        EXPECT_EQ(utf8_is_char_boundary(text, pos), boundaries[pos]) << pos;
    EXPECT_FALSE(utf8_is_char_boundary(text, text.size() + 1));
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnlyAtTheEnds)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  word\t\n", "word"},
        {"\u00a0\u2003\u3000слово\u2028\u2029\u202f\u205f\u0085", "слово"},
        {"a b", "a b"},
        {"\u200bzero width\u200b", "\u200bzero width\u200b"},
        {"   ", ""},
        {"", ""},
        {"\x0b\x0c\r x", "x"},
        {"x\xa0", "x\xa0"},
        {"x\xc2", "x\xc2"},
        {"\u1680\u180e", "\u180e"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(trim_unicode_white_space(text), trimmed) << '"' << text << '"';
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

} // namespace
} // namespace quarnel::text
