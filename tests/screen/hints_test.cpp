// The tip rotation: which tip a counter names at narrow and wide widths.

#include "screen/hints.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "state/lang/lang.h"

namespace quarnel::screen {
namespace {

// Rebuilds the tip table from outside by calling hint_pick with rising counters, once at the wide
// width and once a column narrower, and marks the tips that only the wide pass returned. The tests
// compare this table with fixed sizes and positions, with single picks and with the translations.
// hint_pick answers in the current UI language, so the table must be built while that is English.
struct HintText {
    std::string_view text;
    bool wide_only = false;
};

// Every tip in rotation order, in the UI's language, as the rotation shows them: at the wide
// width the counter names its own tip; a tip no counter names one column narrower is wide only.
std::vector<HintText> hint_texts()
{
    std::vector<HintText> hints;
    // The counter has no upper bound, so the loop ends when the first tip comes round again, or at
    // once if there is no tip. This needs the first text to be unique in the table.
    for (uint64_t i = 0;; ++i) {
        const std::optional<std::string_view> text = hint_pick(i, HINT_WIDE_COLUMNS);
        if (!text || (!hints.empty() && *text == hints.front().text))
            break;
        // Each tip starts as wide only, and the narrow pass below clears the mark from those it
        // meets.
        hints.push_back({*text, true});
    }
    for (uint64_t i = 0; i < hints.size(); ++i)
        if (const std::optional<std::string_view> narrow = hint_pick(i, HINT_WIDE_COLUMNS - 1))
            for (HintText& hint : hints)
                if (hint.text == *narrow)
                    hint.wide_only = false;
    return hints;
}

TEST(Hints, TableShape)
{
    const auto hints = hint_texts();
    ASSERT_EQ(hints.size(), 126u);
    size_t bytes = 0;
    std::vector<size_t> wide;
    for (size_t i = 0; i < hints.size(); ++i) {
        bytes += hints[i].text.size();
        if (hints[i].wide_only)
            wide.push_back(i);
    }
    // The sum is in UTF-8 bytes, so an edit that changes a tip's length changes it, and the
    // expected number must follow.
    EXPECT_EQ(bytes, 7300u);
    EXPECT_EQ(wide, (std::vector<size_t>{56, 57, 58, 86, 94}));
    EXPECT_EQ(hints[0].text, "Ctrl+P \u2014 every command and key in one list; type to find");
    EXPECT_EQ(hints[107].text, "`\\` then Enter is a line break where Shift+Enter is not sent");
    EXPECT_EQ(hints[117].text, "`hints = \"off\"` in settings.toml (or the Session section) hides this row");
}

TEST(Hints, RotationSkipsWideOnlyTipsOnNarrowFrames)
{
    struct Case {
        uint64_t counter;
        uint16_t width;
        size_t tip;
    };
    // Narrow frames rotate over their own list of 121 tips, 126 less the five wide-only ones.
    // Counter 56 gives tip 59 because 56 to 58 are left out; counter 85 gives 89 because 86 is
    // left out as well; counter 121 starts again at 0.
    const Case cases[] = {
        {0, 30, 0}, {0, 300, 0}, {56, 119, 59}, {56, 120, 56}, {121, 100, 0}, {121, 120, 121},
        {126, 120, 0}, {120, 119, 125}, {85, 119, 89}, {UINT64_MAX, 120, UINT64_MAX % 126},
    };
    const auto hints = hint_texts();
    for (const Case& c : cases) {
        const auto text = hint_pick(c.counter, c.width);
        ASSERT_TRUE(text) << c.counter;
        EXPECT_EQ(*text, hints[c.tip].text) << c.counter << " @" << c.width;
    }
}

TEST(Hints, EveryTipSpeaksRussianWhenTheUiDoes)
{
    // Taken before the language changes, since the English texts are the keys for the translation.
    const auto hints = hint_texts();
    state::set_ui_language(state::UiLanguage::Russian);
    const auto text = hint_pick(112, 120);
    std::vector<size_t> untranslated;
    // A text that comes back unchanged counts as having no translation.
    for (size_t i = 0; i < hints.size(); ++i)
        if (state::translate_ui_text(hints[i].text) == hints[i].text)
            untranslated.push_back(i);
    // The language is shared by the whole process. It is put back before the assertions, because a
    // failed ASSERT leaves the test at once and would pass Russian on to later tests.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "`quarnel doctor` \u043f\u0440\u043e\u0432\u0435\u0440\u044f\u0435\u0442 "
                     "\u043d\u0430\u0441\u0442\u0440\u043e\u0439\u043a\u0443, \u043d\u0435 "
                     "\u043e\u0431\u0440\u0430\u0449\u0430\u044f\u0441\u044c \u043a "
                     "\u043c\u043e\u0434\u0435\u043b\u0438");
    EXPECT_EQ(untranslated, std::vector<size_t>{});
    EXPECT_EQ(hint_pick(112, 120), hint_texts()[112].text) << "the English UI shows the English tip";
}

} // namespace
} // namespace quarnel::screen
