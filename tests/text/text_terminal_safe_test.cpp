#include "text/terminal_safe.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarnel::text {
namespace {

using namespace std::literals;

struct Case {
    std::string_view input;
    std::string_view shown;
};

void expect_shown(const Case& c)
{
    EXPECT_FALSE(text_is_terminal_safe(c.input)) << c.shown;
    MaybeOwnedText shown = display_safe_text(c.input);
    EXPECT_FALSE(shown.borrowed()) << c.shown;
    EXPECT_EQ(shown.view(), c.shown);
    std::string pushed = "> ";
    push_sanitized_text(c.input, pushed);
    EXPECT_EQ(pushed, "> " + std::string(c.shown));
}

TEST(TerminalSafe, ControlCharactersBecomeCaretFormsOnOneLine)
{
    const Case cases[] = {
        {"one\ntwo", "one^Jtwo"},
        {"carriage\rreturn", "carriage^Mreturn"},
        {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
        {"\x1b]0;title\x07", "^[]0;title^G"},
        {"nul\0byte"sv, "nul^@byte"},
        {"\x1f", "^_"},
        {"del\x7f", "del^?"},
        {"a\tb", "a    b"},
        {"\t", "    "},
    };
    for (const auto& c : cases) expect_shown(c);
}

TEST(TerminalSafe, C1ControlsBecomeTheReplacementCharacter)
{
    const Case cases[] = {
        {"\u0085", "\uFFFD"},
        // The eight-bit CSI: a terminal in eight-bit mode would start a sequence.
        {"\xc2\x9b" "31m", "\uFFFD" "31m"},
        {"\xc2\x80 \xc2\x9f", "\uFFFD \uFFFD"},
    };
    for (const auto& c : cases) expect_shown(c);
}

TEST(TerminalSafe, InvisibleAndBidiFormattingIsWrittenAsCodePoints)
{
    const Case cases[] = {
        {"\u061C", "<U+061C>"},
        {"\u180E", "<U+180E>"},
        {"zero\u200Bwidth", "zero<U+200B>width"},
        {"\u200E\u200F", "<U+200E><U+200F>"},
        {"\u202A\u202B\u202C\u202D", "<U+202A><U+202B><U+202C><U+202D>"},
        {"admin\u202E txt.exe", "admin<U+202E> txt.exe"},
        {"\u2060\u2064", "<U+2060><U+2064>"},
        {"\u2066isolate\u2069", "<U+2066>isolate<U+2069>"},
        {"\u206F", "<U+206F>"},
        {"\uFEFFbom", "<U+FEFF>bom"},
        // Unsafe, yet written as itself.
        {"\u2065", "\u2065"},
        {"ж\u2065ж\n", "ж\u2065ж^J"},
    };
    for (const auto& c : cases) expect_shown(c);
}

// Stray bytes could be read by a terminal as eight-bit controls: each maximal
// invalid sequence shows as one replacement character.
TEST(TerminalSafe, InvalidUtf8IsUnsafeAndReplaced)
{
    const Case cases[] = {
        {"\x9b" "2J", "\uFFFD" "2J"},
        {"a\xff" "b", "a\uFFFD" "b"},
        {"\xc0\xaf", "\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xe2\x80", "\uFFFD"},
        {"\xe2\x80" "A", "\uFFFD" "A"},
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"ok\xf0\x9f\x98", "ok\uFFFD"},
    };
    for (const auto& c : cases) expect_shown(c);
}

TEST(TerminalSafe, SafeTextIsBorrowedUnchanged)
{
    const std::string_view safe[] = {
        "",
        "plain ascii ~!@#$%^&*()",
        "русский текст",
        "family \U0001F468\u200D\U0001F469\u200D\U0001F467",
        "non\u200Cjoiner",
        "\u00A0no-break and \u00AD soft hyphen",
        "\u2070 superscript zero, \u2028 line separator",
    };
    for (std::string_view text : safe) {
        EXPECT_TRUE(text_is_terminal_safe(text)) << text;
        MaybeOwnedText shown = display_safe_text(text);
        EXPECT_TRUE(shown.borrowed()) << text;
        EXPECT_EQ(shown.view().data(), text.data()) << text;
        std::string pushed = "x";
        push_sanitized_text(text, pushed);
        EXPECT_EQ(pushed, "x" + std::string(text));
    }
}

// Long printable stretches are checked several bytes at a time: a single bad byte at
// any position of such a stretch must still be found.
TEST(TerminalSafe, OneBadByteAnywhereInALongLineIsFound)
{
    const std::pair<char, bool> bytes[] = {
        {'\0', false}, {'\x1f', false}, {'\x7f', false}, {'\x80', false}, {'\xff', false},
        {' ', true}, {'~', true}, {'A', true},
    };
    for (const auto& [byte, safe] : bytes) {
        for (size_t at = 0; at < 24; ++at) {
            std::string text(24, 'a');
            text[at] = byte;
            EXPECT_EQ(text_is_terminal_safe(text), safe) << int(byte) << " at " << at;
        }
    }
}

TEST(TerminalSafe, PushSanitizedCharWritesEachClass)
{
    const std::pair<char32_t, std::string_view> cases[] = {
        {U'\0', "^@"},   {U'\n', "^J"},       {U'\x1b', "^["},     {U'\t', "    "},
        {0x7F, "^?"},    {0x9F, "\uFFFD"},    {0x200B, "<U+200B>"}, {0xFEFF, "<U+FEFF>"},
        {0x2065, "\u2065"}, {0x200D, "\u200D"}, {U'a', "a"},        {0x1F600, "\U0001F600"},
    };
    for (const auto& [cp, shown] : cases) {
        std::string out;
        push_sanitized_char(cp, out);
        EXPECT_EQ(out, shown) << static_cast<unsigned>(cp);
    }
}

// Every byte value alone, and every character up to U+FFFF: the quick test and the
// writer agree, and what is written is itself safe text (the output is what reaches
// the terminal).
TEST(TerminalSafe, EverythingWrittenIsSafeAndTheTestAgreesWithTheWriter)
{
    auto check = [](std::string_view input) {
        MaybeOwnedText shown = display_safe_text(input);
        EXPECT_TRUE(text_is_terminal_safe(shown.view()) || shown.view().find("\u2065") != std::string_view::npos)
            << shown.view();
        EXPECT_EQ(shown.borrowed(), text_is_terminal_safe(input));
    };
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        check(std::string_view(&byte, 1));
    }
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string text;
        if (cp < 0x80) {
            text.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        check(text);
    }
}

} // namespace
} // namespace quarnel::text
