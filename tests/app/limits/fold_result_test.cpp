// The fold's result as the person reads it: the fold view closes, one result line tells how the
// fold ended (with the history before and after, the time it took, what stayed word for word and
// why it ran), a gauge line draws the sizes unless the fold is shown as a row, and a fold inside a
// running turn starts the turn's waiting afresh. Beside it the local time stamp and the meter.
#include "app/limits/fold_result.h"
#include "app/limits/throughput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/fold_notices.h"
#include "app/live_turn_state.h"
#include "app/stream_state.h"
#include "session/app_event_parts.h"
#include "session/worker/fold_progress_post.h"
#include "state/lang/lang.h"

namespace quarnel::app {
namespace {

using std::chrono::milliseconds;
using Instant = ThroughputMeter::Instant;

// The stamp is appended to the text it is given: alone when the text is empty, after a " · " when
// it is not. Without a zone the text stays as it was.
TEST(FoldResult, LocalTimeStamps)
{
    state::Zone utc;
    std::string text;
    local_time_stamp(nullptr, 0, text);
    EXPECT_EQ(text, "");
    // 2026-12-03 14:05 UTC.
    local_time_stamp(&utc, 1'796'306'700, text);
    EXPECT_EQ(text, "14:05 03.12");
    std::string line = "╰─ 3 steps";
    state::Zone plus_one;
    // POSIX rules count the offset westward, so "-1" means one hour east of UTC. The added hour
    // carries the time over the leap day into March, and the seconds are dropped.
    plus_one.rule = state::tz_rule_parse("XYZ-1");
    // 2024-02-29 23:59:59 UTC is 00:59 on the first of March one hour east.
    local_time_stamp(&plus_one, 1'709'251'199, line);
    EXPECT_EQ(line, "╰─ 3 steps · 00:59 01.03");
}

// Follows one meter through a whole exchange, each step building on the state the last one left,
// so the order of the calls matters.
TEST(FoldResult, ThroughputMeter)
{
    ThroughputMeter meter;
    const Instant t0 = Instant(std::chrono::seconds(10));
    // Ticks count only while a measure is open, so this piece leaves no trace in the sums below.
    throughput_meter_tick(meter, 400, 0, t0);
    EXPECT_EQ(meter.estimated, 0) << "no measure open";
    meter.measure_open = t0;
    // Four ASCII bytes make one token and six other bytes make one: 400 / 4 + 60 / 6 = 110.
    throughput_meter_tick(meter, 400, 60, t0);
    EXPECT_FLOAT_EQ(meter.estimated, 110);
    EXPECT_EQ(meter.first_tick, t0);
    EXPECT_EQ(meter.rate, 0) << "under a quarter second";
    throughput_meter_tick(meter, 400, 0, t0 + milliseconds(500));
    EXPECT_NEAR(meter.segment.count(), 0.5, 1e-9);
    // The rate is a decaying sum with a time constant of 3 s. Half a second turns the first 110
    // tokens into about 93.1, the new piece adds 100, and dividing by about 0.46 s gives some 419
    // tokens per second. The divisor makes up for the short time streamed so far.
    const double expected = (110 * std::exp(-0.5 / 3) + 100) / ((1 - std::exp(-0.5 / 3)) * 3);
    EXPECT_NEAR(meter.rate, expected, 1e-2);
    // A gap is capped at one second.
    throughput_meter_tick(meter, 4, 0, t0 + milliseconds(5500));
    // The 5 s gap adds only 1 s to the 0.5 s already there.
    EXPECT_NEAR(meter.segment.count(), 1.5, 1e-9);

    // The half second since the last tick is added to the segment's 1.5 s, and the tick marks are
    // cleared so that the next measure starts without them.
    throughput_meter_stop(meter, t0 + milliseconds(6000));
    EXPECT_NEAR(meter.streamed.count(), 2.0, 1e-9);
    EXPECT_FALSE(meter.first_tick);
    EXPECT_FALSE(meter.last_tick);

    // Counted tokens pull the calibration toward them, within 0.25..4.
    const float estimated = meter.estimated;
    // The estimate is 110 + 100 + 1 = 211, so 1000 counted tokens are 4.7 times as many and the
    // ratio is held at 4. Moving 30% of the way from 1 to 4 gives a calibration of 1.9. The
    // estimate is then set back to 0 for the next exchange.
    EXPECT_FALSE(throughput_meter_calibrate(meter, 1000, false, true));
    const float ratio = std::min(4.0f, 1000.0f / estimated);
    EXPECT_NEAR(meter.calibration, (ratio - 1) * 0.3f + 1, 1e-4);
    EXPECT_EQ(meter.estimated, 0);
    meter.estimated = 5;
    // With no count the estimate stands in, which the true result reports: 1000 + 5 = 1005. The 5
    // is taken as it is, not multiplied by the calibration again.
    EXPECT_TRUE(throughput_meter_calibrate(meter, 0, false, true));
    EXPECT_FLOAT_EQ(meter.counted, 1005);
}


using namespace std::chrono_literals;
using FoldResultEvent = session::AppEventHistoryFoldResult;

// A fixed instant in place of the clock keeps the elapsed times exact, and lies far enough from
// zero for a turn to have begun before it.
const Instant RESULT_AT = Instant{} + std::chrono::hours(2);

// Builds the expected run of gauge bars, so the cases can state a number instead of a long
// literal.
std::string result_bars(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "▰";
    return out;
}

// Leaves the outcome at its default, which reads as a successful fold. Zero kept messages means
// that the summary stands alone.
FoldResultEvent result_folded(uint8_t occasion, uint64_t after, uint64_t kept_messages = 0, uint64_t kept_tokens = 0)
{
    FoldResultEvent r;
    r.occasion = occasion;
    r.tokens_after = after;
    r.kept_messages = kept_messages;
    r.kept_tokens = kept_tokens;
    return r;
}

FoldResultEvent result_failed(uint8_t occasion, std::string error)
{
    FoldResultEvent r;
    r.occasion = occasion;
    r.outcome = session::FOLD_OUTCOME_FAILED;
    r.error = std::move(error);
    return r;
}

// A state with a bare theme whose fold view opened (unless `before` is none: a silent fold) with
// `before` tokens; the result comes `elapsed` later. Gives the notice's lines.
std::vector<std::string> result_notice_lines(const FoldResultEvent& result, std::optional<uint64_t> before,
                                             std::chrono::milliseconds elapsed,
                                             state::FoldView view = state::FoldView::Unset)
{
    AppState state;
    // With the reset and all styles empty the notices come out as plain text and can be compared
    // whole.
    state.theme.reset.clear();
    for (std::string& style : state.theme.styles)
        style.clear();
    state.settings.fold_view = view;
    if (before)
        (void)fold_notice_begin(state, FoldReason::Asked, *before, RESULT_AT);
    // Taken after the fold view opened, so that only lines written by the result itself are
    // returned.
    const size_t from = state.transcript.size();
    fold_result_apply(state, result, RESULT_AT + elapsed);
    // Checked for each result passed in, so failed and cancelled folds must close the view just as
    // a successful one does.
    EXPECT_EQ(state.live.fold.reason, FOLD_REASON_NONE) << "the view is closed";
    EXPECT_TRUE(state.running_jobs.empty()) << "the fold's live item is filed";
    return {state.transcript.begin() + ptrdiff_t(from), state.transcript.end()};
}

TEST(FoldResultApply, TheResultLineAndItsGauge)
{
    FoldResultEvent trimmed = result_folded(session::FOLD_OCCASION_OVERFLOW, 2'500, 12, 61'000);
    trimmed.trimmed_copy = true;
    FoldResultEvent filled = result_folded(session::FOLD_OCCASION_FILLED, 9'000, 2, 1'200);
    filled.percent = 97;
    // The size before the fold fills the row of 24 bars, and the size after it is drawn to that
    // scale: 30'000 of 120'000 gives 6 bars. Of 1'000 tokens 700 come to 16.8 and show as 17. A
    // tiny share still gets one bar, and a summary larger than the history stops at 24.
    const std::string full = result_bars(24);
    // The expected text also fixes the formats. Times read 0ms, 2.0s, 45s, 2m05s and 1h02m, where
    // the last drops the 5 s left of 3'725. Sizes read 700, 30.0k and 120k, and those after the
    // fold carry "≈". A failed fold leaves one line without a gauge, whose ending depends on the
    // occasion.
    const struct {
        const char* what;
        FoldResultEvent result;
        std::optional<uint64_t> before;
        std::chrono::milliseconds elapsed;
        std::vector<std::string> lines;
    } cases[] = {
        {"asked: a quarter of the history, kept messages", result_folded(0, 30'000, 3, 4'000), 120'000, 125s,
         {"history folded: 120k → ≈30.0k tokens · 2m05s · the last 3 messages stay word for word",
          full + " 120k → " + result_bars(6) + " ≈30.0k · ≈4.0k stay word for word"}},
        {"under a minute: the short form", result_folded(0, 700), 1'000, 45'300ms,
         {"history folded: 1.0k → ≈700 tokens · 45s",
          full + " 1.0k → " + result_bars(17) + " ≈700 · the summary alone"}},
        {"from an hour on: hours and minutes", result_folded(1, 100, 1, 50), 50'000, 3'725s,
         {"history folded: 50.0k → ≈100 tokens · 1h02m · the last 1 messages stay word for word · your message goes "
          "now",
          full + " 50.0k → " + result_bars(1) + " ≈100 · ≈50 stay word for word"}},
        {"a silent fold: no before figure, one bar", result_folded(3, 3'000), std::nullopt, 0ms,
         {"history folded: ≈3.0k tokens · 0ms · the model refused mid-turn: the history is folded into a summary "
          "alone, and the turn goes on",
          result_bars(1) + " ≈3.0k · the summary alone"}},
        {"over a trimmed copy, the window overflowed", trimmed, 200'000, 61s,
         {"history folded: 200k → ≈2.5k tokens · 1m01s · the last 12 messages stay word for word · summarised over a "
          "trimmed copy: the history did not fit · the window overflowed mid-turn, and the turn goes on",
          full + " 200k → " + result_bars(1) + " ≈2.5k · ≈61.0k stay word for word"}},
        {"the context filled to 97%", filled, 10'000, 8s,
         {"history folded: 10.0k → ≈9.0k tokens · 8.0s · the last 2 messages stay word for word · the context was 97% "
          "full mid-turn, and the turn goes on",
          full + " 10.0k → " + result_bars(22) + " ≈9.0k · ≈1.2k stay word for word"}},
        {"a summary larger than the history fills the row, no more", result_folded(0, 5'000), 4'000, 2s,
         {"history folded: 4.0k → ≈5.0k tokens · 2.0s", full + " 4.0k → " + full + " ≈5.0k · the summary alone"}},
        {"asked, failed: the lines of the error on one", result_failed(0, "  the provider answered 500:\n\n  busy  \n"),
         9'000, 3s, {"fold failed: the provider answered 500: busy — the history is unchanged"}},
        {"before the message, failed", result_failed(1, "no connection"), 9'000, 3s,
         {"fold failed: no connection — the history is unchanged, and your message goes as it is"}},
        {"overflow, failed", result_failed(2, "x"), 9'000, 3s,
         {"fold failed: x — the history is unchanged, and the turn ends"}},
        {"refused, failed", result_failed(3, "x"), 9'000, 3s,
         {"fold failed: x — the history is unchanged, and the turn ends"}},
        {"filled, failed", result_failed(4, "x"), 9'000, 3s,
         {"fold failed: x — the history is unchanged, and the turn goes on as it is"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(result_notice_lines(c.result, c.before, c.elapsed), c.lines) << c.what;

    // A cancelled fold changed no sizes, so like a failed one it leaves its line without a gauge.
    FoldResultEvent cancelled;
    cancelled.outcome = session::FOLD_OUTCOME_CANCELLED;
    EXPECT_EQ(result_notice_lines(cancelled, 9'000, 3s),
              std::vector<std::string>{"fold cancelled — the history is unchanged"});
    // Shown as a row, the fold leaves its line without the gauge; as a panel, with it.
    EXPECT_EQ(result_notice_lines(result_folded(0, 700), 1'000, 2s, state::FoldView::Row).size(), 1u);
    EXPECT_EQ(result_notice_lines(result_folded(0, 700), 1'000, 2s, state::FoldView::Panel).size(), 2u);
}

TEST(FoldResultApply, AFailureIsAWarningAndTheExtraNoticeFollows)
{
    AppState state;
    state.theme.reset.clear();
    // Visible marks in place of colours show which style each line was given. No fold view is open
    // here, and the result must still be told.
    state.theme.styles[STYLE_WARNING] = "<w>";
    state.theme.styles[STYLE_NOTICE] = "<n>";
    FoldResultEvent result = result_failed(0, "it was stopped");
    result.extra_notice = "the compact request was not recorded: disk full";
    fold_result_apply(state, result, RESULT_AT);
    // Stops the test before the two lines are read by index.
    ASSERT_EQ(state.transcript.size(), 2u);
    EXPECT_TRUE(state.transcript[0].starts_with("<w>fold failed: it was stopped")) << state.transcript[0];
    EXPECT_TRUE(state.transcript[1].starts_with("<n>the compact request was not recorded")) << state.transcript[1];
}

// A fold whose history was replaced before a later step failed reads as a fold, and the failure
// follows as its own notice.
TEST(FoldResultApply, AFoldWithANoticeReadsAsFoldedAndTheNoticeFollows)
{
    // Of these two messages one counts as kept, as the first stands for the summary. Its 4'000
    // characters give the history a size to report.
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{std::string(4'000, 's')}}},
                                                  {ai::Role::Assistant, {ai::TextBlock{"Documented."}}}};
    const agent::FoldResult folded = agent::FoldSuccess{2, false, "the rules snapshot was not recorded: disk full"};
    const FoldResultEvent result = session::fold_result_event(session::FOLD_OCCASION_ASKED, 0, folded, history, false);
    EXPECT_EQ(result.outcome, session::FOLD_OUTCOME_FOLDED);
    EXPECT_EQ(result.kept_messages, 1u);
    // The row form leaves out the gauge, so the two lines are the result and the notice.
    const std::vector<std::string> lines = result_notice_lines(result, 12'000, 2s, state::FoldView::Row);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("history folded: 12.0k → ")) << lines[0];
    // "unchanged" belongs to the wording of failed and cancelled folds and would be false here,
    // since the history was already replaced.
    EXPECT_EQ(lines[0].find("unchanged"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "the rules snapshot was not recorded: disk full");
}

TEST(FoldResultApply, TheRussianLineTakesItsPiecesFromTheTables)
{
    // The interface language is shared by the whole process. Both results are built while Russian
    // is set, and the old language is put back before anything is compared, so a mismatch cannot
    // leak it into other tests.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    FoldResultEvent refused = result_folded(session::FOLD_OCCASION_REFUSED, 3'000);
    const std::vector<std::string> lines = result_notice_lines(refused, 12'000, 2s);
    const std::vector<std::string> failure = result_notice_lines(result_failed(3, "x"), 12'000, 2s);
    state::set_ui_language(before);
    // Only the words change with the language: number formats and the gauge's scale stay, with
    // 3'000 of 12'000 giving 6 bars.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "история свёрнута: 12.0k → ≈3.0k токенов · 2.0s · модель отказалась посреди хода: история "
                         "свёрнута в одну сводку, ход продолжается",
                         result_bars(24) + " 12.0k → " + result_bars(6) + " ≈3.0k · одна сводка"}));
    EXPECT_EQ(failure, std::vector<std::string>{"сворачивание не удалось: x — история не изменилась, и ход кончается"});
}

// A fold inside a running turn: the turn waits for the model afresh; the one before the person's
// message also starts the turn's meter afresh. A fold the person asked for leaves the turn alone.
TEST(FoldResultApply, AFoldInsideATurnStartsItsWaitingAfresh)
{
    // Thirty seconds before the result, so a kept instant can be told from a fresh one.
    const Instant turn_at = RESULT_AT - 30s;
    for (const uint8_t occasion : {session::FOLD_OCCASION_ASKED, session::FOLD_OCCASION_BEFORE_MESSAGE,
                                   session::FOLD_OCCASION_OVERFLOW}) {
        AppState state;
        state.turn_running = 1;
        StreamState& stream = *state.stream;
        stream.waiting_since = turn_at;
        stream.activity_since = turn_at;
        // Opens the meter's measure at the turn's start; the 400 tokens set next show later
        // whether this meter was kept or reset.
        throughput_meter_reset(stream.meter, turn_at);
        stream.meter.output_tokens = 400;
        fold_result_apply(state, result_folded(occasion, 100), RESULT_AT);
        const bool asked = occasion == session::FOLD_OCCASION_ASKED;
        // Asked for, the fold leaves both instants alone. On the other two occasions the waiting
        // starts at the result and the activity instant is cleared.
        EXPECT_EQ(stream.waiting_since, asked ? turn_at : RESULT_AT) << int(occasion);
        EXPECT_EQ(stream.activity_since.has_value(), asked) << int(occasion);
        const bool before_message = occasion == session::FOLD_OCCASION_BEFORE_MESSAGE;
        // The mid-turn overflow keeps its 400 tokens and its open measure, because the answer
        // under way still counts; the fold before the message starts from 0 at the result's time.
        EXPECT_EQ(stream.meter.output_tokens, before_message ? 0u : 400u) << int(occasion);
        EXPECT_EQ(stream.meter.measure_open, before_message ? RESULT_AT : turn_at) << int(occasion);
        // Set on all three occasions, the asked one included.
        EXPECT_EQ(state.activity_started_at, RESULT_AT);
    }
}

} // namespace
} // namespace quarnel::app
