// The turn's progress row (gauges by width and frame, labels, the time, step, jobs, tokens and
// the provider's silence), the judging layout, the compact durations and the follow-up row.
#include <gtest/gtest.h>

#include "screen/turn_progress.h"

#include "app/app_state.h"
#include "app/status_line.h"
#include "state/lang/lang.h"

namespace quarnel::screen {
namespace {

// Builds the view most tests start from and splits the milliseconds as the row expects them: 1200
// becomes 1 second and 200'000'000 nanoseconds. The remainder is below 1000, so the product fits
// into 32 bits.
TurnProgressView thinking(uint64_t width, uint64_t ms)
{
    TurnProgressView v;
    v.width = width;
    v.words.kind = TurnStatusKind::Plain;
    v.words.word = "the model is thinking";
    v.words.elapsed_seconds = ms / 1000;
    v.words.elapsed_nanos = uint32_t(ms % 1000) * 1'000'000;
    return v;
}

// The default roles put no colour marks into the row, so it can be compared as bare text.
std::string plain(const TurnProgressView& view)
{
    std::string line;
    turn_progress_row_build(view, ProgressRoles{}, line);
    return line;
}

TEST(TurnProgress, GaugeByWidthAndFrame)
{
    struct Case {
        uint64_t width;
        uint64_t ms;
        std::string gauge;
    };
    // Widths 39 and 40 are the two sides of the boundary: two gauge cells below it, four from 40
    // on. The frame numbers in these tests fit a frame of 125 ms: 1200 / 125 is 9.6, cut down to
    // frame 9.
    const Case cases[] = {
        {40, 1200, "\u25b1\u25b0\u25b1\u25b1"}, // frame 9
        {40, 500, "\u25b1\u25b1\u25b1\u25b0"},
        {39, 0, "\u25b0\u25b1"},
        {39, 250, "\u25b1\u25b0"},
        {39, 750, "\u25b0\u25b1"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(plain(thinking(c.width, c.ms)).starts_with(c.gauge + " the model is thinking"))
            << c.width << " " << c.ms << ": " << plain(thinking(c.width, c.ms));
}

TEST(TurnProgress, ItemsInOrder)
{
    // Sets every item at once, so that a single comparison fixes their order and the separators
    // between them.
    TurnProgressView v = thinking(120, 1200);
    v.step = 3;
    v.jobs = 2;
    v.tokens_received = 1'500;
    EXPECT_EQ(plain(v), "\u25b1\u25b0\u25b1\u25b1 the model is thinking \u00b7 1.2s \u00b7 step 3 \u00b7 2 jobs \u00b7 \u2193 1.5k");
    v.jobs = 1;
    // A count of subagents replaces the status word. A step or token number of 0 drops its item
    // altogether, and a single job or subagent is named in the singular.
    v.words.count = 1;
    v.step = 0;
    v.tokens_received = 0;
    EXPECT_EQ(plain(v), "\u25b1\u25b0\u25b1\u25b1 1 subagent \u00b7 1.2s \u00b7 1 job");
    v.words.count = 2;
    EXPECT_TRUE(plain(v).find("2 subagents") != std::string::npos);
}

TEST(TurnProgress, TheProvidersSilence)
{
    struct Case {
        uint64_t quiet;
        bool cycle;
        std::string tail;
    };
    // Four seconds of silence go unmentioned, 12 are a short note, and 45 name the provider and
    // the way to stop. That way is Esc for a plain turn and /stop while a cycle runs.
    const Case cases[] = {
        {4, false, "1.2s"},
        {12, false, "1.2s \u00b7 quiet 12s"},
        {45, false, "1.2s \u00b7 provider silent 45s \u00b7 Esc stops"},
        {45, true, "1.2s \u00b7 provider silent 45s \u00b7 /stop stops the cycle"},
    };
    for (const Case& c : cases) {
        TurnProgressView v = thinking(120, 1200);
        v.words.quiet_seconds = c.quiet;
        v.cycle_running = c.cycle;
        EXPECT_TRUE(plain(v).ends_with(c.tail)) << plain(v);
    }
}

TEST(TurnProgress, WarnedWordsColourTheGaugeAndLabelAndAToolTitleIsCut)
{
    // Visible tags stand in for the colour codes, so the comparison shows where a colour opens and
    // where <R> ends it.
    ProgressRoles roles{"<T>", "<P>", "<D>", "<W>", "<R>"};
    TurnProgressView v = thinking(120, 0);
    v.words.word = STATUS_WORD_RETRYING;
    std::string line;
    turn_progress_row_build(v, roles, line);
    // At 0 ms the first cell is lit. Only that cell and the label take the warning colour; the
    // unlit cells and the items after the label are in <D>.
    EXPECT_TRUE(line.starts_with("<W>\u25b0<R><D>\u25b1\u25b1\u25b1<R> <W>retrying<R><D>")) << line;

    // For this word the row shows limit_text in place of the word itself.
    v.words.word = STATUS_WORD_LIMIT;
    v.limit_text = "limit, resets in 2h05m";
    EXPECT_TRUE(plain(v).starts_with("\u25b0\u25b1\u25b1\u25b1 limit, resets in 2h05m \u00b7 ")) << plain(v);

    // Starts again from a fresh view, so that the limit's word and text do not carry over.
    v = thinking(120, 0);
    v.words.kind = TurnStatusKind::ToolList;
    // Fifty characters are cut to 39 and an ellipsis, 40 cells together; the sign in front is not
    // counted among them.
    const std::string title(50, 'x');
    v.words.tool_title = title;
    EXPECT_TRUE(plain(v).starts_with("\u25b0\u25b1\u25b1\u25b1 \u27f3 " + std::string(39, 'x') + "\u2026 \u00b7 0ms"))
        << plain(v);
}

TEST(TurnProgress, JudgingTheGoalSweepsTwoCellsAndBlinksItsSign)
{
    // Judging has a gauge of its own, eight cells with two lit, and a word that changes with time:
    // reading at 0.75 s, weighing at 3 s, deciding at 9 s.
    TurnProgressView v = thinking(120, 3'000);
    v.words.word = STATUS_WORD_JUDGING;
    // Frame 24: position 0 of twelve; 3 s: weighing.
    EXPECT_EQ(plain(v), "\u25b0\u25b0\u25b1\u25b1\u25b1\u25b1\u25b1\u25b1 \u2696 judging the goal \u00b7 weighing \u00b7 3.0s");
    v.words.elapsed_seconds = 0;
    // The sign blinks by half seconds: 750 / 500 gives 1, which is odd, so it is drawn in the
    // warning colour. The 9 s further down make 18 half seconds, which is even.
    v.words.elapsed_nanos = 750'000'000; // frame 6: position 6; an odd half second
    EXPECT_TRUE(plain(v).starts_with("\u25b1\u25b1\u25b1\u25b1\u25b1\u25b1\u25b0\u25b0 \u2696 judging the goal \u00b7 reading"));
    ProgressRoles roles{"<T>", "<P>", "<D>", "<W>", "<R>"};
    std::string odd;
    turn_progress_row_build(v, roles, odd);
    EXPECT_NE(odd.find("<W>\u2696 "), std::string::npos) << odd;
    v.words.elapsed_nanos = 0;
    v.words.elapsed_seconds = 9;
    std::string even;
    turn_progress_row_build(v, roles, even);
    // On the even half the colour is closed right after it opens, so the sign stays in its place
    // without it and the label does not shift.
    EXPECT_NE(even.find("<W><R>\u2696 <W>judging the goal \u00b7 deciding"), std::string::npos) << even;
    // A count or a narrow column changes the layout.
    v.width = 39;
    EXPECT_TRUE(plain(v).starts_with("\u25b0\u25b1 \u2696")) << plain(v);
    v.words.count = 2;
    EXPECT_TRUE(plain(v).starts_with("\u25b0\u25b1 2 subagents")) << plain(v);
}

TEST(TurnProgress, NothingForTheKindNoneAndTheSecondTimerInCompactForm)
{
    TurnProgressView v = thinking(120, 0);
    v.words.kind = TurnStatusKind::None;
    render::FrameLines lines;
    // The kind None must add no row at all, not an empty one, or the rows below would move down.
    turn_progress_rows(v, ProgressRoles{}, lines);
    EXPECT_EQ(lines.count, 0u);
    v.words.kind = TurnStatusKind::Plain;
    // 307 seconds are 5 * 60 + 7, written 5m7s without a space.
    v.words.second_timer = 307;
    turn_progress_rows(v, ProgressRoles{}, lines);
    ASSERT_EQ(lines.count, 1u);
    EXPECT_TRUE(lines.lines[0].ends_with(" \u00b7 5m7s")) << lines.lines[0];
}

// The row speaks the UI's language: a thread that may translate shows English words while the
// UI is English.
TEST(TurnProgress, TheRowsWordsFollowTheUiLanguage)
{
    app::AppState state;
    state.content_width = 100;
    const struct {
        std::string_view word;
        const char* english;
        const char* russian;
    } cases[] = {
        // "жду провайдера"
        {app::STATUS_WAITING, "waiting on the provider",
         "\xd0\xb6\xd0\xb4\xd1\x83 \xd0\xbf\xd1\x80\xd0\xbe\xd0\xb2\xd0\xb0\xd0\xb9\xd0\xb4\xd0\xb5\xd1\x80\xd0\xb0"},
        // "проверяю цель"
        {app::STATUS_CHECKING, "checking the goal",
         "\xd0\xbf\xd1\x80\xd0\xbe\xd0\xb2\xd0\xb5\xd1\x80\xd1\x8f\xd1\x8e \xd1\x86\xd0\xb5\xd0\xbb\xd1\x8c"},
    };
    for (const auto& c : cases) {
        app::StatusLine status;
        status.kind = app::StatusLineKind::Word;
        status.word = c.word;
        // The language is set outside the AppState and would outlive this test. It goes back to
        // English before the checks, so a failed one cannot leave Russian behind.
        state::set_ui_language(state::UiLanguage::English);
        const std::string english = plain(turn_progress_view(state, status));
        state::set_ui_language(state::UiLanguage::Russian);
        // The view is built anew after the switch, so both the choice of words and their drawing
        // happen under the language being tested.
        const std::string russian = plain(turn_progress_view(state, status));
        state::set_ui_language(state::UiLanguage::English);
        EXPECT_NE(english.find(c.english), std::string::npos) << english;
        EXPECT_NE(russian.find(c.russian), std::string::npos) << russian;
    }
    // The judging word's twin: "оцениваю цель".
    EXPECT_EQ(state::translate_message(true, STATUS_WORD_JUDGING),
              "\xd0\xbe\xd1\x86\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb2\xd0\xb0\xd1\x8e \xd1\x86\xd0\xb5\xd0\xbb\xd1\x8c");
}

TEST(TurnProgress, CompactDurations)
{
    // Minutes come with unpadded seconds, hours with two-digit minutes and no seconds; 3599 and
    // 3600 stand on the two sides of that change. 7500 is 2 * 3600 + 300, so 2h05m. Zero is
    // written in milliseconds.
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0ms"}, {42, "42s"}, {60, "1m0s"}, {307, "5m7s"}, {3599, "59m59s"}, {3600, "1h00m"}, {7500, "2h05m"},
    };
    for (const auto& [seconds, expected] : cases) {
        std::string out;
        format_duration_compact(seconds, out);
        EXPECT_EQ(out, expected) << seconds;
    }
}

TEST(FollowUpGenerationRow, CountOrNotAndABlinkingMarker)
{
    FollowUpGenerationView v{80, false, 3, 1'200};
    std::string line;
    followup_generation_row_build(v, ProgressRoles{}, line);
    EXPECT_EQ(line, "\u25c7 generating 3 follow-ups\u2026 \u00b7 1.2s");
    // The count is optional: without it the row says follow-ups and no number.
    v.count.reset();
    line.clear();
    followup_generation_row_build(v, ProgressRoles{"<T>", "<P>", "<D>", "<W>", "<R>"}, line);
    // The marker blinks as the judging sign does: 1200 ms lie in half second 2, even, so its
    // colour closes before the marker. The 700 ms below lie in half second 1, odd, and the marker
    // is coloured.
    EXPECT_EQ(line, "<P><R>\u25c7 <R>generating follow-ups\u2026<D> \u00b7 1.2s<R>");
    v.elapsed_ms = 700;
    line.clear();
    followup_generation_row_build(v, ProgressRoles{"<T>", "<P>", "<D>", "<W>", "<R>"}, line);
    EXPECT_TRUE(line.starts_with("<P>\u25c7 <R>")) << line;
}

} // namespace
} // namespace quarnel::screen
