// The word under a running turn: the first matching word, the times measured against the frame
// instant, the subagents and live rows that override the word, and when the time is shown.
#include "app/status_line.h"
#include "app/app_state.h"
#include "app/frame_state.h"
#include "app/stream_state.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using std::chrono::seconds;

// The turn starts at 1000 s and the frame is drawn at 1010 s. Every time in the line is measured
// against state.frame->now, not a real clock, so the tests can name exact durations.
struct StatusLineTest : ::testing::Test {
    AppState state;
    Instant start{seconds(1000)};

    StatusLineTest()
    {
        state.busy_since = start;
        state.frame->now = start + seconds(10);
    }
    void at(seconds since_start) { state.frame->now = start + since_start; }
};

TEST_F(StatusLineTest, NoTurnOrNoFrameInstantHidesTheRow)
{
    state.busy_since.reset();
    EXPECT_EQ(status_line_words(state).kind, StatusLineKind::Hidden);
    // Puts the turn back, so that the row is hidden this time for want of a frame instant alone.
    state.busy_since = start;
    state.frame->now.reset();
    EXPECT_EQ(status_line_words(state).kind, StatusLineKind::Hidden);
}

TEST_F(StatusLineTest, TheFirstMatchingWordWins)
{
    struct Case {
        const char* name;
        void (*set)(AppState&);
        std::string_view word;
    };
    // The cases climb in rank: waiting, retrying, thinking, then the goal's judge or check, then a
    // limit. Most set a lower-ranked word as well, so a changed order in the code picks the wrong
    // one and fails by name.
    const Case cases[] = {
        {"nothing set", [](AppState&) {}, STATUS_WAITING},
        {"retrying", [](AppState& s) { s.stream->retry_pending = true; }, STATUS_RETRYING},
        {"thinking before retrying",
         [](AppState& s) {
             s.stream->retry_pending = true;
             s.stream->activity_label = "thinking";
         },
         STATUS_THINKING},
        {"the goal's judge before thinking",
         [](AppState& s) {
             s.stream->activity_label = "thinking";
             s.cycle_state.phase = 4;
             s.cycle_state.phase_at = Instant{seconds(1005)};
         },
         STATUS_JUDGING},
        {"the goal's check before thinking",
         [](AppState& s) {
             s.stream->activity_label = "thinking";
             s.phase_word = std::string(STATUS_CHECKING);
             s.phase_since = Instant{seconds(1005)};
         },
         STATUS_CHECKING},
        {"a limit before the phase",
         [](AppState& s) {
             s.cycle_state.phase = 4;
             s.cycle_state.phase_at = Instant{seconds(1005)};
             // stall_until is an optional inside an optional. An inner instant means a limit that
             // ends then; an outer value with nothing inside, as in the last case, means offline.
             // Leaving the outer one empty means no stall.
             s.stream->stall_until = std::optional<Instant>(Instant{seconds(5000)});
         },
         STATUS_LIMIT},
        {"offline", [](AppState& s) { s.stream->stall_until = std::optional<Instant>(); }, STATUS_OFFLINE},
    };
    for (const Case& c : cases) {
        // A new state for each case, so that nothing set by an earlier one can win here.
        AppState fresh;
        fresh.busy_since = start;
        fresh.frame->now = start + seconds(10);
        c.set(fresh);
        const StatusLine line = status_line_words(fresh);
        EXPECT_EQ(line.kind, StatusLineKind::Word) << c.name;
        EXPECT_EQ(line.word, c.word) << c.name;
        // busy_for counts from the start of the turn whatever the word is: the phases that begin
        // at 1005 s do not shorten it to 5.
        EXPECT_EQ(line.busy_for, seconds(10)) << c.name;
    }
}

TEST_F(StatusLineTest, TheWaitShowsItsTimeFromThirtySecondsOnAndRetryingNever)
{
    // The limit is inclusive: 29 s shows no time, 30 s does. Retrying shows none even at 90 s.
    at(seconds(29));
    EXPECT_FALSE(status_line_words(state).shown_for);
    at(seconds(30));
    EXPECT_EQ(status_line_words(state).shown_for, seconds(30));
    state.stream->retry_pending = true;
    at(seconds(90));
    EXPECT_FALSE(status_line_words(state).shown_for);
}

TEST_F(StatusLineTest, APhaseShowsItsOwnClock)
{
    state.cycle_state.phase = 4;
    // The phase begins 4 s into the turn, so at 10 s it shows 6, without waiting for the thirty
    // seconds that the plain wait needs.
    state.cycle_state.phase_at = start + seconds(4);
    at(seconds(10));
    const StatusLine line = status_line_words(state);
    EXPECT_EQ(line.word, STATUS_JUDGING);
    EXPECT_EQ(line.shown_for, seconds(6));
    EXPECT_EQ(line.busy_for, seconds(10));
}

TEST_F(StatusLineTest, RunningSubagentsOverrideEveryWordEvenTheLimit)
{
    state.stream->stall_until = std::optional<Instant>(start + seconds(600));
    // a and b run. c is in state 2, and d is in state 0 but marked finished, so two are counted.
    state.live.subagents = {{"a", 0, false}, {"b", 1, false}, {"c", 2, false}, {"d", 0, true}};
    const StatusLine line = status_line_words(state);
    EXPECT_EQ(line.kind, StatusLineKind::Word);
    EXPECT_EQ(line.word, STATUS_SUBAGENTS);
    EXPECT_EQ(line.subagents, 2u) << "a state of 2 and a finished one do not run";
    EXPECT_FALSE(line.shown_for);
}

TEST_F(StatusLineTest, LiveRowsSayWorkingAndAQuestionPointsAtTheNewest)
{
    // With three live rows the word stands at row 3, just past the last of them. Once a permission
    // is pending the line points at row 2, the newest row itself.
    state.live.tool_rows.resize(3);
    state.stream->turn_started_at = start;
    state.stream->last_event_at = start + seconds(4);
    StatusLine line = status_line_words(state);
    EXPECT_EQ(line.kind, StatusLineKind::Word);
    EXPECT_EQ(line.word, STATUS_WORKING);
    EXPECT_EQ(line.row, 3u);
    // The last event came at 4 s and the frame is at 10 s.
    EXPECT_EQ(line.since_output, seconds(6));

    state.pending_permission.emplace();
    line = status_line_words(state);
    EXPECT_EQ(line.kind, StatusLineKind::WorkingRow);
    EXPECT_EQ(line.row, 2u);
}

TEST_F(StatusLineTest, AClockThatWentBackCountsZero)
{
    // The frame lies 5 s before the start of the turn; the difference is held at zero rather than
    // going negative.
    at(seconds(-5));
    EXPECT_EQ(status_line_words(state).busy_for, seconds(0));
}

TEST_F(StatusLineTest, TheSpinnerAsksForAFrameEveryEighthOfASecond)
{
    const Instant frame = *state.frame->now;
    // An eighth of a second is 125 ms, so 25 ms after the frame 100 ms are left. After 400 ms the
    // tick is long past and the wait is zero, never negative.
    EXPECT_EQ(status_redraw_wait(state, frame + std::chrono::milliseconds(25)), std::chrono::milliseconds(100));
    EXPECT_EQ(status_redraw_wait(state, frame + std::chrono::milliseconds(400)), std::chrono::nanoseconds(0))
        << "a tick already past is due at once";

    // A permission card holds the word still; live rows still move unless a question card is up.
    state.pending_permission.emplace();
    EXPECT_FALSE(status_redraw_wait(state, frame));
    state.live.tool_rows.resize(1);
    EXPECT_TRUE(status_redraw_wait(state, frame));
    state.inquiry.emplace();
    EXPECT_FALSE(status_redraw_wait(state, frame));

    // Has a frame instant but no busy_since, so only the missing turn can explain the empty
    // answer.
    AppState idle;
    idle.frame->now = frame;
    EXPECT_FALSE(status_redraw_wait(idle, frame)) << "nothing animates without a turn";
}

} // namespace
} // namespace quarnel::app
