/*
 * Checks small text helpers: short times and counts, exit codes, clipped text, counted nouns,
 * switch words and plain tokens. The time and count formatters and the push functions append to a
 * string the caller passes in, so several tests start from a non-empty one to show that its
 * content stays. The exit code text also follows the UI language, and its fixture puts English
 * back.
 */
#include "state/lang/short_forms.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::state {
namespace {

struct NumberCase {
    uint64_t value;
    std::string_view text;
};

TEST(FormatElapsedMs, RoundsIntoTenthsSecondsOrMinutes)
{
    // Under 100 ms the text is fixed. Up to 9949 the value is rounded to tenths: 150 + 50 gives 2
    // tenths. 9950 would round to 10.0, so whole seconds take over, and 59500 rounds to 60 s and
    // moves on to minutes. There is no hour unit.
    const NumberCase cases[] = {
        {0, "<0.1s"},      {99, "<0.1s"},         {100, "0.1s"},         {149, "0.1s"},
        {150, "0.2s"},     {1234, "1.2s"},        {9949, "9.9s"},        {9950, "10s"},
        {10499, "10s"},    {59499, "59s"},        {59500, "1m 00s"},     {125000, "2m 05s"},
        {3600000, "60m 00s"}, {3599499, "59m 59s"},
    };
    for (const auto& c : cases) {
        std::string out = "took ";
        format_elapsed_ms(c.value, out);
        EXPECT_EQ(out, "took " + std::string(c.text)) << c.value;
    }
}

// Rounding adds half a unit; near the top of the range that must not wrap around to
// a tiny time or count.
TEST(ShortForms, TheLargestValuesSaturateInsteadOfWrapping)
{
    // UINT64_MAX - 499 is the smallest value whose sum with the half unit of 500 leaves the range,
    // and it would wrap to 0. Capped, it gives 18446744073709551 whole seconds, which is
    // 307445734561825 minutes and 51 seconds.
    const NumberCase elapsed[] = {
        {UINT64_MAX, "307445734561825m 51s"},
        {UINT64_MAX - 499, "307445734561825m 51s"},
    };
    for (const auto& c : elapsed) {
        std::string out;
        format_elapsed_ms(c.value, out);
        EXPECT_EQ(out, c.text) << c.value;
    }
    // For millions the half unit is 50000, so UINT64_MAX - 49999 is the smallest value that would
    // wrap.
    const NumberCase counts[] = {
        {UINT64_MAX, "18446744073709.5m"},
        {UINT64_MAX - 49999, "18446744073709.5m"},
    };
    for (const auto& c : counts) {
        std::string out;
        format_count_short(c.value, out);
        EXPECT_EQ(out, c.text) << c.value;
    }
}

TEST(FormatCountShort, ThousandsAndMillionsWithOneDecimal)
{
    // 1050 + 50 makes 11 hundreds, shown as 1.1k, while 1049 stays at 10. 999950 would round to
    // 1000.0k and is therefore shown in millions.
    const NumberCase cases[] = {
        {0, "0"},          {999, "999"},        {1000, "1.0k"},      {1049, "1.0k"},
        {1050, "1.1k"},    {1234, "1.2k"},      {12400, "12.4k"},    {999949, "999.9k"},
        {999950, "1.0m"},  {1250000, "1.3m"},   {1249999, "1.2m"},   {10000000000, "10000.0m"},
    };
    for (const auto& c : cases) {
        std::string out;
        format_count_short(c.value, out);
        EXPECT_EQ(out, c.text) << c.value;
    }
}

class ExitCodeSuffix : public ::testing::Test {
protected:
    void TearDown() override { set_ui_language(UiLanguage::English); }
};

TEST_F(ExitCodeSuffix, AppendsNonZeroCodesWithTheSeparatorAfterText)
{
    struct Case {
        std::string line;
        std::optional<int64_t> code;
        std::string_view result;
    };
    // No code and code 0 add nothing, and an empty line gets no separator. INT64_MIN is the edge
    // case, because its sign cannot be flipped within the type.
    const Case cases[] = {
        {"", 1, "exit code 1"},
        {"done", -1, "done \u00b7 exit code -1"},
        {"done", 0, "done"},
        {"done", std::nullopt, "done"},
        {"", INT64_MIN, "exit code -9223372036854775808"},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        push_exit_code_suffix(c.code, line);
        EXPECT_EQ(line, c.result);
    }
    set_ui_language(UiLanguage::Russian);
    std::string line = "готово";
    push_exit_code_suffix(2, line);
    EXPECT_EQ(line, "готово \u00b7 код выхода 2");
    {
        LangEnglishOnlyScope english;
        line.clear();
        push_exit_code_suffix(2, line);
        EXPECT_EQ(line, "exit code 2");
    }
}

TEST(PushClippedChars, CutsBetweenCharactersNeverInsideOne)
{
    struct Case {
        std::string_view text;
        size_t limit;
        std::string_view result;
    };
    // The limit counts characters, not bytes, and the ellipsis comes on top of it; a limit of 0
    // adds nothing at all. An invalid byte counts as one character. The last literal is split
    // because \xff followed by b and c would be read as one longer escape.
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026"},
        {"", 3, ""},
        {"abcd", 0, ""},
        {"абвг", 3, "абв\u2026"},
        {"абв", 3, "абв"},
        {"\U0001F600\U0001F601", 1, "\U0001F600\u2026"},
        {"a\xff" "bc", 2, "a\xff\u2026"},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        push_clipped_chars(c.text, c.limit, out);
        EXPECT_EQ(out, "[" + std::string(c.result)) << c.text << " / " << c.limit;
    }
}

TEST(FormatCountNoun, AddsAnSExceptForOne)
{
    EXPECT_EQ(format_count_noun(1, "file"), "1 file");
    EXPECT_EQ(format_count_noun(0, "file"), "0 files");
    EXPECT_EQ(format_count_noun(21, "line"), "21 lines");
}

TEST(ParseSwitchWord, TrimsButKeepsCase)
{
    const std::pair<std::string_view, SwitchWord> cases[] = {
        {"on", SwitchWord::On},        {"true", SwitchWord::On},     {" nudge\t", SwitchWord::On},
        {"\u00a0off\u3000", SwitchWord::Off}, {"false", SwitchWord::Off}, {"On", SwitchWord::Other},
        {"", SwitchWord::Other},       {"yes", SwitchWord::Other},   {"o n", SwitchWord::Other},
    };
    for (const auto& [word, result] : cases)
        EXPECT_EQ(parse_switch_word(word), result) << '"' << word << '"';
    // Fixes the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(SwitchWord::On), 0);
    EXPECT_EQ(static_cast<int>(SwitchWord::Off), 1);
    EXPECT_EQ(static_cast<int>(SwitchWord::Other), 2);
}

TEST(TextIsPlainToken, RefusesWhiteSpaceControlsAndSlashes)
{
    // White space and controls are recognised beyond ASCII, so U+0085 and U+202F are refused while
    // Cyrillic letters pass. Empty text and invalid UTF-8 are refused too.
    const std::pair<std::string_view, bool> cases[] = {
        {"my-model.v2_final", true},
        {"имя", true},
        {"", false},
        {"two words", false},
        {"no\u00a0break", false},
        {"a/b", false},
        {"next\u0085line", false},
        {"tab\t", false},
        {"bell\x07", false},
        {"del\x7f", false},
        {"c1\u009f", false},
        {"ideographic\u3000space", false},
        {"narrow\u202Fspace", false},
        {"bad\xff", false},
    };
    for (const auto& [text, plain] : cases)
        EXPECT_EQ(text_is_plain_token(text), plain) << '"' << text << '"';
}

} // namespace
} // namespace quarnel::state
