// A history fold's progress as the UI applies it: the start opens the fold view only when nothing
// shows the fold yet, streamed pieces tick the fold's meter and the view's figures follow it, each
// exchange's usage calibrates the estimate (within its clamps), and the end of the answer stops
// the view's writing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/fold_notices.h"
#include "app/limits/fold_progress.h"
#include "app/live_turn_state.h"
#include "session/app_event_parts.h"

namespace quarnel::app {
namespace {

using namespace std::chrono_literals;
using Progress = session::AppEventHistoryFoldProgress;

const Instant FOLD_AT = Instant{} + std::chrono::hours(3);

Progress progress_start(std::string title, bool silent = false)
{
    Progress p;
    p.kind = session::FOLD_PROGRESS_START;
    p.title = std::move(title);
    p.silent = silent;
    return p;
}

Progress progress_delta(uint64_t ascii, uint64_t other = 0, uint8_t kind = 3)
{
    Progress p;
    p.kind = session::FOLD_PROGRESS_DELTA;
    p.answer_chars = ascii;
    p.other_chars = other;
    p.delta_kind = kind;
    return p;
}

Progress progress_usage(uint64_t input, uint64_t output, bool first = false,
                        uint32_t kind = session::FOLD_PROGRESS_USAGE)
{
    Progress p;
    p.kind = kind;
    p.usage.input = input;
    p.usage.output = output;
    p.usage_first = first;
    return p;
}

Progress progress_done(bool whole)
{
    Progress p;
    p.kind = session::FOLD_PROGRESS_DONE;
    p.done = whole;
    return p;
}

Progress progress_writing()
{
    Progress p;
    p.kind = session::FOLD_PROGRESS_WRITING;
    return p;
}

struct ProgressStep {
    std::chrono::milliseconds at;
    Progress event;
};

void progress_apply_all(AppState& state, const std::vector<ProgressStep>& steps)
{
    for (const ProgressStep& step : steps)
        fold_progress_apply(state, step.event, FOLD_AT + step.at);
}

// R as the view reads it: the running fraction rounded, plus the whole count.
double progress_received(const FoldStatus& fold)
{
    return std::round(fold.received_fraction) + double(fold.received_count);
}

TEST(FoldProgress, TheStartOpensTheViewOnlyWhenNoneShowsTheFold)
{
    // Nothing shows the fold: its start opens the view with its title's reason and the history's
    // size as the gauge knows it.
    AppState state;
    state.history_tokens = 1000;
    state.pending_tokens = 200;
    fold_progress_apply(state, progress_start(std::string(session::FOLD_TITLES[2])), FOLD_AT);
    EXPECT_EQ(state.live.fold.reason, 2);
    EXPECT_EQ(state.live.fold.history_tokens[0], 1200u);
    EXPECT_EQ(state.live.fold.started, FOLD_AT);
    EXPECT_EQ(state.live.fold.meter.measure_open, FOLD_AT);
    ASSERT_EQ(state.running_jobs.size(), 1u);
    EXPECT_EQ(state.running_jobs[0].log, "folding the history mid-turn into a summary");
    // The view is drawn in place of the fold's pseudo row among the calls in flight.
    ASSERT_EQ(state.live.tool_rows.size(), 1u);
    EXPECT_EQ(state.live.tool_rows[0].id, FOLD_GLYPH);
    EXPECT_EQ(state.live.tool_rows[0].label, "folding the history mid-turn into a summary");

    // A view already open keeps its reason and its figure.
    fold_progress_apply(state, progress_start(std::string(session::FOLD_TITLES[0])), FOLD_AT + 1s);
    EXPECT_EQ(state.live.fold.reason, 2);
    EXPECT_EQ(state.running_jobs.size(), 1u);
    EXPECT_EQ(state.live.tool_rows.size(), 1u);
    // The fold's end takes the row away with the view.
    fold_notice_end(state);
    EXPECT_TRUE(state.live.tool_rows.empty());

    // Without a known history the figure is 0; an unknown title reads as asked for.
    AppState unknown;
    fold_progress_apply(unknown, progress_start("something else"), FOLD_AT);
    EXPECT_EQ(unknown.live.fold.reason, 0);
    EXPECT_EQ(unknown.live.fold.history_tokens[0], 0u);

    // A silent fold opens nothing, and what it streams goes nowhere.
    AppState silent;
    progress_apply_all(silent, {{0ms, progress_start(std::string(session::FOLD_TITLES[0]), true)},
                                {0ms, progress_delta(400)},
                                {500ms, progress_delta(400)},
                                {600ms, progress_usage(900, 300)}});
    EXPECT_EQ(silent.live.fold.reason, FOLD_REASON_NONE);
    EXPECT_EQ(silent.live.fold.meter.estimated, 0);
    EXPECT_EQ(silent.live.fold.meter.output_tokens, 0u);
    EXPECT_TRUE(silent.running_jobs.empty());
}

TEST(FoldProgress, SequencesOfEventsMoveTheMeterAndTheView)
{
    struct Expected {
        float calibration;
        double received;     // R as the view shows it
        bool rate_measured;  // a measure runs: the rate may show
        bool writing;
        bool answer_done;
        uint64_t fallback;   // the second history figure
    };
    struct Case {
        const char* what;
        std::vector<ProgressStep> steps;
        Expected expected;
    };
    // Two pieces of 400 ASCII bytes half a second apart: 200 tokens estimated.
    const auto two_pieces = [](std::vector<ProgressStep> then) {
        std::vector<ProgressStep> steps = {{0ms, progress_delta(400)}, {500ms, progress_delta(400)}};
        steps.insert(steps.end(), then.begin(), then.end());
        return steps;
    };
    const Case cases[] = {
        {"two pieces stream", {{0ms, progress_writing()}, {0ms, progress_delta(400)}, {500ms, progress_delta(400, 60)}},
         {1, 210, true, true, false, 0}},
        // 400 counted: 30% of the way to twice the estimate.
        {"a count above the estimate", two_pieces({{600ms, progress_usage(5000, 400)}}),
         {1.3f, 400, false, true, false, 5000}},
        // A hundred times the estimate is held at 4: 30% of the way to 4.
        {"a wild count is clamped high", two_pieces({{600ms, progress_usage(5000, 20000)}}),
         {1.9f, 20000, false, true, false, 5000}},
        // A count of 1 is held at a quarter.
        {"a tiny count is clamped low", two_pieces({{600ms, progress_usage(5000, 1)}}),
         {0.775f, 1, false, true, false, 5000}},
        // Without a count the estimate stands in; with the first flag the count shows but
        // corrects nothing. Either way the calibration stays.
        {"no count", two_pieces({{600ms, progress_usage(5000, 0)}}), {1, 200, false, true, false, 5000}},
        {"the first flag", two_pieces({{600ms, progress_usage(5000, 400, true)}}), {1, 400, false, true, false, 5000}},
        // A usage with no measure running (nothing streamed) calibrates nothing; its count shows.
        {"usage before any piece", {{0ms, progress_usage(700, 300)}}, {1, 300, false, false, false, 700}},
        // A boxed exchange record's usage counts like any usage.
        {"a record's usage", two_pieces({{600ms, progress_usage(5000, 400, false, session::FOLD_PROGRESS_RECORD)}}),
         {1.3f, 400, false, true, false, 5000}},
        // The whole answer: writing stops; a later usage keeps the figure the answer had.
        {"the answer ends",
         {{0ms, progress_delta(400)}, {500ms, progress_usage(5000, 100)}, {500ms, progress_done(true)},
          {600ms, progress_usage(9000, 0)}},
         {1, 100, false, false, true, 5000}},
        // An answer that did not come whole leaves the figure open for the next attempt.
        {"an answer cut short",
         {{0ms, progress_delta(400)}, {500ms, progress_usage(5000, 0)}, {500ms, progress_done(false)},
          {600ms, progress_usage(2500, 0)}},
         {1, 100, false, false, false, 2500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState state;
        (void)fold_notice_begin(state, FoldReason::Asked, 4000, FOLD_AT);
        progress_apply_all(state, c.steps);
        const FoldStatus& fold = state.live.fold;
        EXPECT_NEAR(fold.meter.calibration, c.expected.calibration, 1e-5);
        EXPECT_NEAR(progress_received(fold), c.expected.received, 1e-6);
        EXPECT_EQ(fold.rate_measured, c.expected.rate_measured);
        EXPECT_EQ(fold.writing, c.expected.writing);
        EXPECT_EQ(fold.answer_done, c.expected.answer_done);
        EXPECT_EQ(fold.history_tokens[0], 4000u) << "the figure the view opened with stays";
        EXPECT_EQ(fold.history_tokens[1], c.expected.fallback);
    }
}

TEST(FoldProgress, TheLiveRateDecaysAcrossPausesAndTheViewTracksTheLastPiece)
{
    AppState state;
    (void)fold_notice_begin(state, FoldReason::MidTurn, 0, FOLD_AT);
    const FoldStatus& fold = state.live.fold;
    fold_progress_apply(state, progress_delta(400), FOLD_AT);
    EXPECT_EQ(fold.rate, 0) << "under a quarter second streamed";
    EXPECT_EQ(fold.last_output, FOLD_AT);
    EXPECT_FALSE(fold.last_output_thinking);
    // A pause of 5 s counts as 1 s: the first piece's 100 tokens decay by e^(-1/3).
    fold_progress_apply(state, progress_delta(0, 600, 4), FOLD_AT + 5s);
    const double recent = 100 * std::exp(-1.0 / 3) + 100;
    EXPECT_NEAR(fold.rate, recent / ((1 - std::exp(-1.0 / 3)) * 3), 1e-3);
    EXPECT_NEAR(fold.meter.segment.count(), 1.0, 1e-9);
    EXPECT_EQ(fold.last_output, FOLD_AT + 5s);
    EXPECT_TRUE(fold.last_output_thinking) << "the piece's kind byte is kept";
    EXPECT_TRUE(fold.rate_measured);
    // The answer's end clears the last piece's instant: the view is back to waiting.
    fold_progress_apply(state, progress_done(true), FOLD_AT + 6s);
    EXPECT_FALSE(fold.last_output);
    EXPECT_EQ(state.activity_started_at, FOLD_AT + 6s);
}

} // namespace
} // namespace quarnel::app
