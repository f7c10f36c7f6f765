#include "text/terminal_safe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace quarnel::text {
namespace {

using namespace std::literals;

struct Case {
    std::string_view input;
    std::string_view shown;
};

// For unsafe input only: a text that passes the quick test would fail the first check. The same
// expected text must come from display_safe_text, as an owned copy, and from push_sanitized_text,
// after what the string already holds.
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
    // The caret letter is the control code with bit 0x40 flipped: a line feed, 0x0A, gives 0x4A,
    // which is 'J', and 0x7F gives 0x3F, which is '?'. A tab is four spaces wherever it stands,
    // not a step to the next tab stop.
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
    // These controls are valid UTF-8, 0xC2 followed by 0x80 to 0x9F, so a check for well-formed
    // text alone would let them through.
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
    // For U+2065 the result equals the input, yet it must come back owned, because the quick test
    // calls it unsafe.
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
    // A cut-off but well-begun sequence is one part, so E2 80 gives one mark. Where the second
    // byte cannot follow the first, each byte counts alone: ED A0 80 would be a surrogate and
    // gives three marks, F4 90 80 80 lies above U+10FFFF and gives four.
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
    // Joiners, the soft hyphen and the line separator are not in the rule and must stay, or joined
    // emoji would fall apart. U+2070 lies just past the end of the unsafe block.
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
        // The same address proves that no copy was made, so the view is valid only as long as the
        // input is.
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
    // The bytes 0x80 and 0xFF are unsafe here because, alone between letters, they are invalid
    // UTF-8.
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
    // One code point at a time, the output must match the one-line form: the joiner U+200D and
    // U+2065 are written as themselves.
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
        // U+2065 is the one character that the writer passes though the quick test refuses it, so
        // output that holds it is let off.
        EXPECT_TRUE(text_is_terminal_safe(shown.view()) || shown.view().find("\u2065") != std::string_view::npos)
            << shown.view();
        // A borrowed result and a passed quick test must go together: borrowing unsafe text would
        // show it raw, and owning safe text would be a needless copy.
        EXPECT_EQ(shown.borrowed(), text_is_terminal_safe(input));
    };
    for (int b = 0; b < 256; ++b) {
        char byte = static_cast<char>(b);
        check(std::string_view(&byte, 1));
    }
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        // Surrogates have no valid UTF-8 form, so there is no character to test.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string text;
        if (cp < 0x80) {
            text.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
            text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Three bytes carry 4, 6 and 6 bits: U+202E gives E2 80 AE.
            text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        check(text);
    }
}

// The one rule, code point by code point: the quick test of one character agrees with it.
TEST(TerminalSafe, OneRuleForEveryCodePoint)
{
    // The rule is spelled out here a second time, so a range changed in the library must be
    // changed here as well. Tab and line feed are unsafe by it, and forms that keep them do so by
    // their own exception.
    auto unsafe = [](char32_t cp) {
        return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x180E || cp == 0x200B ||
               cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
               cp == 0xFEFF;
    };
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        ASSERT_EQ(code_point_is_terminal_unsafe(cp), unsafe(cp)) << static_cast<unsigned>(cp);
        // The rule names nothing above U+FEFF, so the slower test on encoded text stops after the
        // first three planes, while the test on the bare code point runs to the end.
        if (cp < 0x30000) {
            std::string one;
            utf8_push(one, cp);
            ASSERT_EQ(text_is_terminal_safe(one), !unsafe(cp)) << static_cast<unsigned>(cp);
        }
    }
}

TEST(TerminalSafe, LinesFormKeepsLineFeedsOnly)
{
    // Only the line feed is let through. The carriage return before it becomes ^M, since on its
    // own it could send the cursor back over text already shown.
    const Case cases[] = {
        {"", ""},
        {"one\ntwo\n", "one\ntwo\n"},
        {"\n\n", "\n\n"},
        {"crlf\r\nnext", "crlf^M\nnext"},
        {"\x1b[2Jgone\n\x1b]8;;x\x07", "^[[2Jgone\n^[]8;;x^G"},
        {"a\tb\n\u202Eevil\n", "a    b\n<U+202E>evil\n"},
        {"bad\xff\n\xc2\x9b", "bad\uFFFD\n\uFFFD"},
        {"\u2066x\u2069\x7f", "<U+2066>x<U+2069>^?"},
    };
    for (const Case& c : cases) {
        std::string out = "> ";
        push_sanitized_lines(c.input, out);
        EXPECT_EQ(out, "> " + std::string(c.shown)) << c.input;
    }
}

TEST(TerminalSafe, FlatFormIsOneLineWithControlsAsSpaces)
{
    // Each control, C1 included, becomes one space, so a tab is one column here and not four.
    // Unsafe formatting characters and invalid parts become U+FFFD, and so does U+2065, which the
    // one-line form leaves alone.
    const struct {
        std::string_view input;
        size_t max_chars;
        std::string_view shown;
        // Counts characters written and not bytes, without what the string held before: "plain
        // русский" is 6 + 7 = 13.
        size_t chars;
    } cases[] = {
        {"", SIZE_MAX, "", 0},
        {"plain русский", SIZE_MAX, "plain русский", 13},
        {"a\nb\r\tc", SIZE_MAX, "a b  c", 6},
        {"\x1b[31mred", SIZE_MAX, " [31mred", 8},
        {"nul\0del\x7f" "c1\xc2\x85"sv, SIZE_MAX, "nul del c1 ", 11},
        {"admin\u202Etxt.exe", SIZE_MAX, "admin\uFFFDtxt.exe", 13},
        {"\u2066\u2067\u2068\u2069\u200B\uFEFF\u061C\u180E", SIZE_MAX, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", 8},
        {"\u2065", SIZE_MAX, "\uFFFD", 1},
        {"bad\xff\xe2\x80!", SIZE_MAX, "bad\uFFFD\uFFFD!", 6}, // each maximal invalid part is one
        {"\u200Dzwj \u00A0nbsp", SIZE_MAX, "\u200Dzwj \u00A0nbsp", 10},
        // The clip counts characters, not bytes, and never splits one.
        {"жжж", 2, "жж", 2},
        {"ab\ncd", 3, "ab ", 3},
        {"\xff\xff\xff", 2, "\uFFFD\uFFFD", 2},
        {"anything", 0, "", 0},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        EXPECT_EQ(push_flat_safe_text(c.input, out, c.max_chars), c.chars) << c.input;
        EXPECT_EQ(out, "x" + std::string(c.shown)) << c.input;
    }
}

TEST(TerminalSafe, WithoutUnsafeDropsWhatTheRuleRefuses)
{
    // Line feeds and tabs go as well, so words on two lines run together. Invalid bytes are not
    // dropped but become U+FFFD. Removing the escape character leaves the harmless rest of its
    // sequence, "[2J", as plain text.
    const Case cases[] = {
        {"", ""},
        {"code-123_abc", "code-123_abc"},
        {"c\u202Eo\u2066d\u2069e", "code"},
        {"\x1b[2J\r\n\t\x7f", "[2J"},
        {"\xc2\x85\xc2\x9b" "x", "x"},
        {"zero\u200Bwidth\uFEFF", "zerowidth"},
        {"bad\xff\xc3", "bad\uFFFD\uFFFD"},
        {"joiner\u200D\u00e9", "joiner\u200D\u00e9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_without_unsafe(c.input), c.shown) << c.input;
}

TEST(TerminalSafe, DebugQuotedEscapesWhatDoesNotPrint)
{
    // This form escapes more than the rule asks: spaces other than the ASCII one and the line
    // separator are written as code points. A combining accent is escaped at the start, where it
    // would attach to the opening quote, but stays after a letter. Invalid bytes still become
    // U+FFFD, so they cannot be told apart from the quoted text.
    const Case cases[] = {
        {"", "\"\""},
        {"gpt-6", "\"gpt-6\""},
        {"q\"x\\y' z", "\"q\\\"x\\\\y\\' z\""},
        {"a\tb\r\n\0"sv, "\"a\\tb\\r\\n\\0\""},
        {"\x1b[0m\x7f\xc2\x9b", "\"\\u{1b}[0m\\u{7f}\\u{9b}\""},
        {"admin\u202Etxt", "\"admin\\u{202e}txt\""},
        {"\u2066\u2069\u200B\uFEFF", "\"\\u{2066}\\u{2069}\\u{200b}\\u{feff}\""},
        // Unassigned in the formatting block: unsafe by the rule, so escaped as well.
        {"\u2065", "\"\\u{2065}\""},
        {"a\u00a0b\u3000c\u2028", "\"a\\u{a0}b\\u{3000}c\\u{2028}\""},
        {"\u0301x", "\"\\u{301}x\""},
        {"x\u0301", "\"x\u0301\""},
        {"\xff\xe2\x80", "\"\uFFFD\uFFFD\""},
        {"\U0001F600 \U000E0001", "\"\U0001F600 \\u{e0001}\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debug_quoted(c.input), c.shown) << c.input;
}

// Whatever goes in, no form lets an unsafe character or invalid UTF-8 out (the one-line
// form writes U+2065 as itself, its one known exception).
TEST(TerminalSafe, NoFormLetsAnythingUnsafeThrough)
{
    // Decodes the output and checks each character. A failed ASSERT leaves only this lambda, so
    // the loop below goes on with the next form.
    auto only_safe = [](std::string_view shown, std::string_view input) {
        for (size_t pos = 0; pos < shown.size();) {
            const Utf8Step step = utf8_decode_at(shown, pos);
            ASSERT_TRUE(step.valid) << input;
            // Line feeds pass here for the sake of the lines form. The forms that must stay on one
            // line are searched for them separately.
            ASSERT_TRUE(!code_point_is_terminal_unsafe(step.code_point) || step.code_point == '\n' ||
                        step.code_point == 0x2065)
                << input;
            pos += step.length;
        }
    };
    // First come the raw bytes, then valid characters up to U+2FFF, which take in the rule's
    // ranges except U+FEFF. The tail adds a surrogate, a value above U+10FFFF and a cut-off
    // sequence.
    std::string hostile;
    for (int b = 0; b < 256; ++b)
        hostile.push_back(static_cast<char>(b));
    for (char32_t cp = 0x80; cp < 0x3000; ++cp)
        utf8_push(hostile, cp);
    hostile += "\xed\xa0\x80\xf4\x90\x80\x80\xe2\x80";
    // Windows of 40 bytes overlap, and as 7 is no multiple of 2 or 3, their edges fall at changing
    // places inside the characters. That produces many cut-off sequences at both ends.
    for (size_t at = 0; at < hostile.size(); at += 7) {
        const std::string_view input = std::string_view(hostile).substr(at, 40);
        std::string lines;
        push_sanitized_lines(input, lines);
        only_safe(lines, input);
        std::string flat;
        push_flat_safe_text(input, flat);
        only_safe(flat, input);
        EXPECT_EQ(flat.find('\n'), std::string::npos);
        only_safe(text_without_unsafe(input), input);
        const std::string quoted = debug_quoted(input);
        only_safe(quoted, input);
        EXPECT_EQ(quoted.find('\n'), std::string::npos);
        // The quoted form escapes U+2065, so the exception in only_safe must not hide a raw one
        // here.
        EXPECT_EQ(quoted.find("\u2065"), std::string::npos);
    }
}

} // namespace
} // namespace quarnel::text
