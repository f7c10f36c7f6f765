// The `/context` text: the headline by size and by the provider's count, the gauge, the part rows
// with their bars and shares, the free room, the fold line for every form of fold point, and the
// server's clearing of old tool results.
#include "session/worker/context_gauge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/lang/lang.h"

namespace context_gauge_test {

using namespace quarnel::session;

// Builds an expected bar from cell counts. Each of these characters takes three bytes in UTF-8, so
// the length of the string is not the number of cells.
std::string bar(size_t filled, size_t empty)
{
    std::string out;
    for (size_t i = 0; i < filled; ++i)
        out += "\u2501";
    for (size_t i = 0; i < empty; ++i)
        out += "\u2500";
    return out;
}

// The help line that closes the full text in the exact comparisons below. It is kept once here so
// that a change of wording is made in one place.
const std::string COMMANDS =
    "`/context compact N|off` \u2014 when to fold \u00B7 `/context keep N|off` \u2014 how much stays verbatim \u00B7 "
    "`/context window N|auto` \u2014 the window \u00B7 `/context clear N|off` \u2014 when old tool results are cleared";

// All sizes are zero, so the total is zero too: the shares must come out as 0% with empty bars
// rather than divide by it. The default window is unknown, so there is neither a gauge nor a free
// row.
TEST(ContextGauge, EmptyPartsUncountedShowNothingButTheirRows)
{
    const std::string text =
        context_gauge_text({{"instructions", 0, 0, 0}, {"tools", 0, 0, 0}}, ContextWindowState{}, ServerClearing{});
    EXPECT_EQ(text, "the context: \u22480 tokens by size \u2014 the provider has not counted it since the start or the "
                    "last fold; the model's window is not known \u2014 `/context window 200k` names it\n"
                    "  instructions                 0 " + bar(0, 16) + "   0%\n"
                    "  tools                        0 " + bar(0, 16) + "   0%\n"
                    "folded into a summary before the next message at 250000 tokens\n" + COMMANDS);
}

// The provider's count of 250000 is 125% of the 200000 window. The gauge stops at its 40 cells
// while the percentage goes on, and the free room is 0 instead of an unsigned wrap below zero.
TEST(ContextGauge, ACountOverTheWindowFillsTheGaugeAndLeavesNoRoom)
{
    // The fields are whether the window is known, its size, the counted tokens and the fold point.
    // The two equal part sizes share the count, 125k each, which is 8 of 16 cells.
    ContextWindowState window{true, 200000, 250000, FOLD_POINT_START};
    const std::string text = context_gauge_text({{"tool results", 3, 4000, 0}, {"answers", 2, 4000, 0}}, window, {});
    EXPECT_EQ(text, "the context: 250k of 200k tokens \u2014 125%\n"
                    "  " + bar(40, 0) + " 125%\n"
                    "  tool results (3)          125k " + bar(8, 8) + "  50%\n"
                    "  answers (2)               125k " + bar(8, 8) + "  50%\n"
                    "  free                         0\n"
                    "folded into a summary before the next message at 80% (160k)\n"
                    "the whole is the provider's count of the last request and its answer; the split between the "
                    "parts is by their size (\u2248)\n" + COMMANDS);
}

// A count of 0 means not counted, so the headline falls back to the size. A size of 4001 shows as
// 1.0k, about four units of size to a token, and a single part takes the whole bar.
TEST(ContextGauge, ByTheSizeWithAKnownWindowNamesItAndHasNoGauge)
{
    ContextWindowState window{true, 100000, 0, FOLD_POINT_START};
    const std::string text = context_gauge_text({{"your messages", 1, 4001, 0}}, window, {});
    EXPECT_TRUE(text.starts_with("the context: \u22481.0k of 100k tokens by size \u2014 the provider has not counted it "
                                 "since the start or the last fold\n  your messages (1)         1.0k " + bar(16, 0) +
                                 " 100%\nfolded"))
        << text;
}

// The fold point is one number with several forms: percent and ceiling packed together, a fixed
// token count under a flag, or zero for no folding.
TEST(ContextGauge, TheFoldLineForEachFormOfFoldPoint)
{
    struct Case {
        uint64_t point;
        bool known;
        uint64_t window;
        std::string line;
    };
    // Percent 80 in the low 8 bits and a ceiling of 250000 above them. The smaller point wins: 80%
    // of 1000000 is 800000, so the ceiling is named, while 80% of 200000 is 160000, so the share
    // is.
    const uint64_t share80 = (uint64_t{250000} << 8) | 80;
    const Case cases[] = {
        {share80, true, 1000000, "folded into a summary before the next message at 250000 tokens"},
        {share80, true, 200000, "folded into a summary before the next message at 80% (160k)"},
        {share80, false, 0, "folded into a summary before the next message at 250000 tokens"},
        {uint64_t{250000} << 8, true, 200000, "folded into a summary before the next message at 250000 tokens"},
        {FOLD_POINT_FIXED, true, 200000, "not folded by itself: `/context compact 80` switches it on"},
        {FOLD_POINT_FIXED | 5000, true, 200000, "folded into a summary before the next message at 5000 tokens"},
        {0, true, 200000, "not folded by itself: `/context compact 80` switches it on"},
        {70, false, 0, "folded at 70% of the window, once the window is known"},
        {70, true, 100000, "folded into a summary before the next message at 70% (70.0k)"},
        // A window so large that its share overflows falls back on the ceiling.
        {(uint64_t{9} << 8) | 90, true, UINT64_MAX, "folded into a summary before the next message at 9 tokens"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fold_point_text({c.known, c.window, 0, c.point}), c.line) << c.point << " " << c.window;
}

// A cell count is value times width over total, rounded to the nearest cell and limited to the
// width.
TEST(ContextGauge, BarsRoundHalfUpAndNeverOverflow)
{
    struct Case {
        uint64_t value, total, width;
        std::string bar;
    };
    // Worked through: 1/3 of 16 is 5.33, giving 5; 1/64 of 16 is 0.25, giving 0; 1/2 of 3 is 1.5,
    // giving 2. A total of 0 gives an empty bar, 10 of 5 stays at 4 cells, and the largest values
    // must not overflow when multiplied.
    const Case cases[] = {
        {1, 3, 16, bar(5, 11)},  {1, 64, 16, bar(0, 16)}, {5, 0, 4, bar(0, 4)},
        {10, 5, 4, bar(4, 0)},   {UINT64_MAX, UINT64_MAX, 40, bar(40, 0)}, {1, 2, 3, bar(2, 1)},
    };
    for (const Case& c : cases) {
        std::string out;
        gauge_bar(out, c.value, c.total, c.width);
        EXPECT_EQ(out, c.bar) << c.value << "/" << c.total;
    }
    std::string cell;
    // The count is shortened to "1.2M" and padded on the left to seven characters, which keeps the
    // columns of the part rows aligned.
    count_cell(cell, 1234567);
    EXPECT_EQ(cell, "   1.2M");
}

// The clearing fields are whether it is on, the token point, how many tool results were cleared
// and how many tokens that saved.
TEST(ContextGauge, ServerClearingSaysWhatTheLastRequestWentWithout)
{
    ContextWindowState window{true, 200000, 10000, FOLD_POINT_START};
    const std::vector<ContextPart> parts = {{"tool results", 2, 4000, 0}, {"answers", 1, 4000, 0}};
    const std::string none = context_gauge_text(parts, window, {true, 100000, 0, 0});
    EXPECT_NE(none.find("\nAnthropic's server clears old tool results past 100k tokens: none so far\n"),
              std::string::npos)
        << none;
    // The split covers the count and the cleared tokens; the tool results then lose the cleared.
    const std::string some = context_gauge_text(parts, window, {true, 100000, 3, 4000});
    EXPECT_NE(some.find("tokens: the last request went without 3 of them, \u22484.0k\n"), std::string::npos) << some;
    EXPECT_NE(some.find("  tool results (2)          3.0k " + bar(5, 11) + "  30%"), std::string::npos) << some;
    EXPECT_NE(some.find("  answers (1)               7.0k " + bar(11, 5) + "  70%"), std::string::npos) << some;
    // When clearing is off the line is left out, even though the other numbers are not zero.
    const std::string off = context_gauge_text(parts, window, {false, 100000, 3, 4000});
    EXPECT_EQ(off.find("Anthropic's server"), std::string::npos);
}

// The Latin words of a shown text outside its `code` spans, bar the names that stay as they are.
std::vector<std::string> english_words(const std::string& text)
{
    std::vector<std::string> found;
    bool in_code = false;
    std::string word;
    // Ends the current word. Single letters are dropped, so the "k" in a count such as 200k is not
    // reported as an English word.
    const auto flush = [&] {
        if (word.size() >= 2 && word != "Anthropic" && word != "MCP")
            found.push_back(word);
        word.clear();
    };
    for (const char c : text) {
        if (c == '`') {
            // A backtick switches the state and also ends a word, so letters on both sides of it
            // are never joined.
            in_code = !in_code;
            flush();
        } else if (!in_code && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            word += c;
        } else {
            // Any other byte ends the word. The bytes of Cyrillic letters in UTF-8 lie outside the
            // ASCII ranges, so Russian text adds nothing.
            flush();
        }
    }
    // Without this last call a word at the very end of the text would be lost.
    flush();
    return found;
}

// In the Russian UI every line of the gauge, in each of its forms, and every part the session
// names comes from the message tables.
TEST(ContextGauge, EveryFormOfTheGaugeSpeaksRussianInTheRussianUi)
{
    const std::vector<ContextPart> parts = {
        {"instructions", 0, 4000, 0}, {"your rules", 0, 100, 0},    {"the project's rules", 0, 100, 0},
        {"the provider's prompt", 0, 100, 0}, {"follow-ups", 0, 100, 0}, {"skills", 0, 100, 0},
        {"MCP servers", 0, 100, 0},   {"tools", 20, 6000, 0},       {"summary", 1, 100, 0},
        {"your messages", 2, 100, 0}, {"answers", 2, 100, 0},       {"thinking", 1, 100, 0},
        {"tool calls", 3, 100, 0},    {"tool results", 3, 100, 0},  {"attachments", 1, 100, 0},
    };
    struct Form {
        ContextWindowState window;
        ServerClearing clearing;
    };
    // Together the forms cover a known and an unknown window, a count and none, clearing with and
    // without cleared results, and fold points that are packed, fixed, a bare percent or off.
    const Form forms[] = {
        {{true, 200000, 50000, FOLD_POINT_START}, {true, 100000, 3, 4000}},
        {{true, 0, 50000, FOLD_POINT_FIXED | 90000}, {true, 100000, 0, 0}},
        {{false, 0, 50000, FOLD_POINT_FIXED}, {}},
        {{true, 200000, 0, 80}, {}},
        {{false, 0, 0, 80}, {}},
        {{false, 0, 0, 0}, {}},
    };
    // The UI language is shared beyond this test, so it is saved here and put back at the end. The
    // loop uses EXPECT rather than ASSERT, so a failed check does not return early and skip the
    // restore.
    const quarnel::state::UiLanguage before = quarnel::state::ui_language();
    quarnel::state::set_ui_language(quarnel::state::UiLanguage::Russian);
    for (const Form& form : forms) {
        const std::string text = context_gauge_text(parts, form.window, form.clearing);
        EXPECT_EQ(english_words(text), std::vector<std::string>{}) << text;
    }
    quarnel::state::set_ui_language(before);
}

} // namespace context_gauge_test
