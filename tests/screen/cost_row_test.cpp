// The context item and the cost row: the context's figures and the /compact advice, the spend
// with its unpriced mark, and what the frame draws on which screens.
#include <gtest/gtest.h>

#include "app/frame_state.h"
#include "screen/cost_row.h"
#include "screen/frame_build.h"

namespace quarnel::screen {
namespace {

constexpr uint64_t BUILT_IN = app::COMPACTION_THRESHOLD_BUILT_IN;

std::string context_item(const ContextView& context, uint64_t cells = 100)
{
    std::string line;
    render::StatusLineWriter w(line, cells);
    w.set_no_separator();
    status_context_item(context, false, w);
    return line;
}

TEST(ContextItem, FiguresAndTheCompactAdvice)
{
    struct Case {
        ContextView context;
        std::string expected;
    };
    const Case cases[] = {
        {{0, 200'000, BUILT_IN}, "context \u2013/200k"},
        {{0, std::nullopt, BUILT_IN}, ""},
        {{5'000, 0, BUILT_IN}, "context 5.0k"},
        {{5'000, std::nullopt, BUILT_IN}, "context 5.0k"},
        {{12'300, 200'000, BUILT_IN}, "context 12.3k/200k \u00b7 6%"},
        // 90%: the built-in threshold compacts by itself, so no advice; a zero one does not.
        {{180'000, 200'000, BUILT_IN}, "context 180k/200k \u00b7 90%"},
        {{180'000, 200'000, 0}, "context 180k/200k \u00b7 90% \u00b7 /compact"},
        {{178'000, 200'000, 0}, "context 178k/200k \u00b7 89%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(context_item(c.context), c.expected) << c.context.used;
}

TEST(ContextItem, CompactionAppliesByEachFormOfTheThreshold)
{
    struct Case {
        uint64_t threshold;
        uint64_t window;
        bool applies;
    };
    const Case cases[] = {
        {app::COMPACTION_ABSOLUTE_BIT | 150'000, 200'000, true},
        {app::COMPACTION_ABSOLUTE_BIT | 250'000, 200'000, false},
        {app::COMPACTION_ABSOLUTE_BIT, 200'000, false},
        {80, 200'000, true},                        // percentage only
        {0, 200'000, false},                        // none
        {uint64_t(150'000) << 8, 200'000, true},    // absolute only, below the window
        {uint64_t(250'000) << 8, 200'000, false},
        {BUILT_IN, 200'000, true},                  // 250k × 100 ≥ 200k × 80
        {BUILT_IN, 400'000, true},                  // 250k below the window
        {(uint64_t(250'000) << 8) | 80, 320'000, true},
        {(uint64_t(300'000) << 8) | 90, 200'000, true},
        {(uint64_t(2'000'000'000) << 8) | 0xFF, 1'000'000'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compaction_applies(c.threshold, c.window), c.applies) << c.threshold << " " << c.window;
}

std::string cost_row(const CostView& view)
{
    std::string line;
    cost_row_build(view, "<D>", "<R>", line);
    return line;
}

TEST(CostRow, SpendThenWebCostThenContext)
{
    CostView v;
    v.width = 120;
    v.total = 1'230'000'000'000; // $1.23
    v.unpriced = true;
    v.web_cost_unknown = true;
    v.context = {12'300, 200'000, BUILT_IN};
    EXPECT_EQ(cost_row(v), "<D>~$1.23 + unpriced \u00b7 web cost unknown \u00b7 context 12.3k/200k \u00b7 6%<R>");
    // No spend: neither "~" nor the unpriced mark, and the first item has no separator.
    v.total = 0;
    EXPECT_EQ(cost_row(v), "<D>web cost unknown \u00b7 context 12.3k/200k \u00b7 6%<R>");
    // A width ending inside "web cost unknown" shows only the cost; the context goes too.
    v.total = 1'230'000'000'000;
    v.unpriced = false;
    v.width = 20;
    EXPECT_EQ(cost_row(v), "<D>~$1.23<R>");
}

TEST(CostRow, TheFrameDrawsItOnLargeScreensWithoutThePanelAndTheStatusLineLeavesItsContext)
{
    app::AppState state;
    state.theme.reset.clear();
    for (std::string& style : state.theme.styles)
        style.clear();
    state.current_model = "m@openai";
    state.frame->fullscreen = true;
    state.term_rows = 30;
    state.term_cols = state.content_width = 100;
    EXPECT_FALSE(cost_row_wanted(state, false)); // nothing to say
    state.context_window_known = true;
    state.context_window = 200'000;
    state.history_tokens = 12'000;
    state.pending_tokens = 300;
    EXPECT_TRUE(cost_row_wanted(state, false));
    EXPECT_FALSE(cost_row_wanted(state, true));
    state.term_rows = 19;
    EXPECT_FALSE(cost_row_wanted(state, false));
    state.term_rows = 30;

    const size_t count = frame_build(state);
    ASSERT_GE(count, 2u);
    const std::vector<std::string>& lines = state.frame->lines.lines;
    EXPECT_EQ(lines[count - 2], "context 12.3k/200k \u00b7 6%");
    EXPECT_TRUE(state.frame->spend_row_shown);
    EXPECT_EQ(lines[count - 1].find("context"), std::string::npos) << lines[count - 1];

    state.term_cols = state.content_width = 99;
    const size_t narrow = frame_build(state);
    EXPECT_FALSE(state.frame->spend_row_shown);
    EXPECT_NE(state.frame->lines.lines[narrow - 1].find("context 12.3k/200k"), std::string::npos);
}

} // namespace
} // namespace quarnel::screen
