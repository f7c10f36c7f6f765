// The history fold's notices: `/compact`'s step with and without a live fold line, the line the
// session's own fold begins (one at a time, whatever the reason), the live record and the end of
// the fold when its result arrives.
#include <gtest/gtest.h>

#include "app/fold_notices.h"
#include "app/stream_state.h"
#include "app/worker_results.h"
#include "app_fixture.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "app/app_effect.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

const Instant NOW = Instant{} + std::chrono::hours(2);

std::vector<std::string> job_lines(const AppState& state)
{
    std::vector<std::string> lines;
    for (const JobRecord& job : state.running_jobs)
        lines.push_back(job.title + " " + job.log + (job.finished ? " (finished)" : ""));
    return lines;
}

TEST(FoldNotices, EachReasonHasItsLineAndOtherBytesReadAsAsked)
{
    const struct {
        uint8_t reason;
        const char* line;
    } cases[] = {
        {0, "folding the history into a summary"},
        {1, "folding the history before your message into a summary"},
        {2, "folding the history mid-turn into a summary"},
        {3, "folding the history after a refusal into a summary"},
        {4, "folding the history between steps into a summary"},
        {5, "folding the history into a summary"},
        {200, "folding the history into a summary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.reason));
        AppState state;
        fold_started_apply(state, session::AppEventHistoryFoldStarted{c.reason, 4000}, NOW);
        EXPECT_EQ(job_lines(state), std::vector<std::string>{"\xE2\x89\xA1 " + std::string(c.line)});
        EXPECT_EQ(state.running_jobs[0].started, NOW);
        EXPECT_EQ(state.live.fold.reason, c.reason >= 1 && c.reason <= 4 ? c.reason : 0);
        EXPECT_EQ(state.live.fold.started, NOW);
        EXPECT_EQ(state.live.fold.history_tokens[0], 4000u);
    }
}

TEST(FoldNotices, OnlyTheAfterRefusalTextFollowsARussianUi)
{
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(fold_reason_text(FoldReason::AfterRefusal),
              "\xD1\x81\xD0\xB2\xD0\xBE\xD1\x80\xD0\xB0\xD1\x87\xD0\xB8\xD0\xB2\xD0\xB0\xD1\x8E "
              "\xD0\xB8\xD1\x81\xD1\x82\xD0\xBE\xD1\x80\xD0\xB8\xD1\x8E \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5 "
              "\xD0\xBE\xD1\x82\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0"); // "сворачиваю историю после отказа"
    EXPECT_EQ(fold_reason_text(FoldReason::MidTurn), "folding the history mid-turn");
    {
        // Model-facing text is built in English whatever the UI speaks.
        const state::LangEnglishOnlyScope english;
        EXPECT_EQ(fold_reason_text(FoldReason::AfterRefusal), "folding the history after a refusal");
    }
    state::set_ui_language(before);
}

TEST(FoldNotices, CompactWhileIdleStartsTheLineTimedLikeATurn)
{
    const struct {
        const char* name;
        std::optional<std::string_view> instructions;
        uint64_t input, output, tokens;
        const char* line;
    } cases[] = {
        {"no instructions", std::nullopt, 900, 100, 1000, "folding the history into a summary"},
        {"instructions kept", "the parser work", 900, 100, 1000,
         "folding the history into a summary \xC2\xB7 keeping the parser work"},
        {"instructions made terminal-safe", "a\x1b[31mred\x07", 900, 0, 900,
         "folding the history into a summary \xC2\xB7 keeping a"},
        {"no last request: no starting tokens", "x", 0, 700, 0, "folding the history into a summary \xC2\xB7 keeping x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.history_tokens = c.input;
        state.pending_tokens = c.output;
        ASSERT_TRUE(compact_begin(state, c.instructions, NOW));
        ASSERT_EQ(state.running_jobs.size(), 1u);
        EXPECT_EQ(state.running_jobs[0].title, "\xE2\x89\xA1");
        EXPECT_TRUE(state.running_jobs[0].log.starts_with(c.line)) << state.running_jobs[0].log;
        EXPECT_EQ(state.running_jobs[0].log.find('\x1b'), std::string::npos);
        EXPECT_EQ(state.live.fold.reason, 0);
        EXPECT_EQ(state.live.fold.history_tokens[0], c.tokens);
        EXPECT_EQ(state.history_tokens, 0u);
        EXPECT_EQ(state.pending_tokens, 0u);
        EXPECT_EQ(state.stream->turn_started_at, NOW) << "the fold is timed like a turn";
        EXPECT_TRUE(state.flash_text.empty());
    }
}

TEST(FoldNotices, CompactWhileAFoldLineIsLiveOnlyFlashes)
{
    AppState state;
    ASSERT_TRUE(compact_begin(state, "first words", NOW));
    const std::vector<std::string> before = job_lines(state);
    state.history_tokens = 55;
    ASSERT_FALSE(compact_begin(state, "second words", NOW + std::chrono::seconds(1)));
    EXPECT_EQ(state.flash_text, "one fold at a time: the last one still runs");
    EXPECT_EQ(state.flash_deadline, NOW + std::chrono::seconds(5)) << "four seconds on the flash line";
    EXPECT_EQ(job_lines(state), before) << "no second line, the instructions dropped";
    EXPECT_EQ(state.history_tokens, 55u) << "the gauge is left alone";
    EXPECT_TRUE(state.transcript.empty()) << "no transcript notice";
    // A finished fold line, or a job of another kind, is no live fold line.
    state.running_jobs = {JobRecord{"\xE2\x89\xA1", "done", {}, true}, JobRecord{"!", "$ make"}};
    EXPECT_TRUE(compact_begin(state, std::nullopt, NOW));
    EXPECT_EQ(state.running_jobs.size(), 3u);
}

TEST(FoldNotices, TheSessionsOwnFoldWhileACompactFoldIsLiveAddsNoLine)
{
    AppState state;
    ASSERT_TRUE(compact_begin(state, "the parser", NOW));
    const size_t index = fold_notice_begin(state, FoldReason::MidTurn, 12, NOW + std::chrono::seconds(2));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(job_lines(state),
              std::vector<std::string>{"\xE2\x89\xA1 folding the history into a summary \xC2\xB7 keeping the parser"});
    // The live record follows the newest begin.
    EXPECT_EQ(state.live.fold.reason, 2);
    EXPECT_EQ(state.live.fold.history_tokens[0], 12u);
    EXPECT_EQ(state.live.fold.started, NOW + std::chrono::seconds(2));
}

TEST(FoldNotices, ALineReusesTheLastSpareItemWhole)
{
    AppState state;
    state.spare_jobs = {JobRecord{"!", "first", {}, true}, JobRecord{"!", "$ make", NOW, true, 2, "old output"}};
    state.live.fold.received_count = 9;
    state.live.fold.request_sent = true;
    EXPECT_EQ(fold_notice_begin(state, FoldReason::BetweenSteps, 1, NOW), 0u);
    ASSERT_EQ(state.spare_jobs.size(), 1u);
    EXPECT_EQ(state.spare_jobs[0].log, "first");
    const JobRecord& line = state.running_jobs[0];
    EXPECT_EQ(line.title, "\xE2\x89\xA1");
    EXPECT_EQ(line.log, "folding the history between steps into a summary");
    EXPECT_FALSE(line.finished);
    EXPECT_FALSE(line.exit_code.has_value());
    EXPECT_TRUE(line.output.empty());
    EXPECT_EQ(state.live.fold.received_count, 0u) << "the counters start from zero";
    EXPECT_FALSE(state.live.fold.request_sent);
}

TEST(FoldNotices, ABeginReleasesAFinishedTurnsHandlesButNotARunningTurns)
{
    AppState idle;
    idle.live.tool_rows = {ToolCallRow{"call-1"}, ToolCallRow{"!"}};
    idle.deferred_notices.emplace_back();
    fold_notice_begin(idle, FoldReason::Asked, 0, NOW);
    ASSERT_EQ(idle.live.tool_rows.size(), 1u);
    EXPECT_EQ(idle.live.tool_rows[0].id, "!");
    EXPECT_TRUE(idle.deferred_notices.empty());

    AppState running;
    running.turn_running = 1;
    running.live.tool_rows = {ToolCallRow{"call-1"}};
    fold_started_apply(running, session::AppEventHistoryFoldStarted{2, 0}, NOW);
    EXPECT_EQ(running.turn_running, 1) << "the turn goes on while the session folds";
    EXPECT_EQ(running.live.tool_rows.size(), 1u);
    EXPECT_EQ(running.live.fold.reason, 2);
}

TEST(FoldNotices, TheFoldStartedEventAndTheResultThroughTheEventPath)
{
    AppFixture f;
    AppState& s = f.state();
    f.apply(session::AppEventHistoryFoldStarted{1, 300});
    EXPECT_EQ(job_lines(s), std::vector<std::string>{"\xE2\x89\xA1 folding the history before your message into a summary"});
    EXPECT_EQ(s.live.fold.reason, 1);
    // A second event while the line is live adds nothing.
    f.apply(session::AppEventHistoryFoldStarted{3, 300});
    EXPECT_EQ(s.running_jobs.size(), 1u);
    s.stream->turn_started_at = f.now;
    f.apply(session::AppEventHistoryFoldResult{});
    EXPECT_TRUE(s.running_jobs.empty()) << "the line is filed";
    EXPECT_EQ(s.live.fold.reason, FOLD_REASON_NONE) << "no fold shows any more";
    EXPECT_FALSE(s.stream->turn_started_at.has_value()) << "between turns the fold's clock stops";
    // The next `/compact` may start a fold again.
    EXPECT_TRUE(compact_begin(s, std::nullopt, f.now));
}

} // namespace
} // namespace quarnel::app
