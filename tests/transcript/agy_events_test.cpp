// The agy delegate's steps in the transcript: a thought line with its duration and tokens; a
// call pending from its start to its result, whose head line carries the duration and the exit
// code, with the error under it or the output logged; a result with no row still shown and counted.
#include "transcript/agy_events.h"

#include <gtest/gtest.h>

#include "app/stream_state.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/stream_apply.h"

namespace quarnel::transcript {
namespace {

using accounts::AgyStep;
using accounts::AgyStepKind;
using accounts::AgyStepState;

// Wraps a step the way it arrives in a turn's stream, so the tests go through stream_event_apply,
// as for other updates, and not straight to the step's own code.
session::TurnStreamUpdate agy(AgyStep step)
{
    session::TurnStreamUpdate update;
    update.kind = session::TURN_STREAM_AGY_EVENT;
    update.progress = agent::ProgressEvent(agent::ProgressAgyStep{std::move(step)});
    return update;
}

TEST(AgyEvents, ThoughtLines)
{
    struct Case {
        std::optional<uint64_t> duration_ms;
        uint64_t tokens;
        std::string want;
    };
    // A missing duration and a count of zero tokens are each left out together with their
    // separator; 2500 ms is shown as "2.5s".
    const std::vector<Case> cases = {
        {std::nullopt, 0, "[agy] thought"},
        {2500, 0, "[agy] thought 2.5s"},
        {std::nullopt, 120, "[agy] thought \xc2\xb7 120 tokens"},
    };
    for (const Case& c : cases) {
        // Every case gets a new state, so the last log item can only come from its own step.
        // Colours are off, so no style markers are mixed into the text.
        app::AppState state = marked_stream_state(80, false);
        const auto now = std::chrono::steady_clock::now();
        stream_turn_begin(state, now);
        AgyStep step;
        step.kind = AgyStepKind::Thinking;
        step.duration_ms = c.duration_ms;
        step.thinking_tokens = c.tokens;
        stream_event_apply(state, agy(step), now);
        ASSERT_FALSE(state.output_log.items.empty()) << c.want;
        EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::Thinking);
        EXPECT_EQ(state.output_log.items.back().text, c.want);
        // A thought counts as something seen in the turn even though no answer text has come.
        EXPECT_TRUE(state.stream->text_seen);
        EXPECT_TRUE(state.stream->request_in_flight) << "the turn waits for the delegate again";
    }
}

TEST(AgyEvents, ACallIsPendingFromItsStartToItsResult)
{
    app::AppState state = marked_stream_state(120, false);
    const auto now = std::chrono::steady_clock::now();
    stream_turn_begin(state, now);
    AgyStep start;
    // The index becomes the row's id, "[agy] 3", and the result must carry the same one to find
    // its row.
    start.index = 3;
    start.name = "run_command";
    // The raw escape byte tests that the delegate's text is made visible as "^[" before it goes
    // into the summary.
    start.gist = "make \x1b[31mtest";
    stream_event_apply(state, agy(start), now);
    ASSERT_EQ(state.stream->pending_tool_calls.size(), 1u);
    EXPECT_EQ(state.stream->pending_tool_calls[0].id, "[agy] 3");
    EXPECT_EQ(state.stream->pending_tool_calls[0].summary, "[agy] run_command make ^[[31mtest");
    EXPECT_EQ(state.stream->delegate_calls, 1u);
    // The flag goes down while the call runs and comes up again with the result, when the turn is
    // back to waiting for the delegate.
    EXPECT_FALSE(state.stream->request_in_flight) << "a call is pending";

    // Copying the start keeps the index, name and gist, so only the outcome differs.
    AgyStep done = start;
    done.state = AgyStepState::Error;
    done.duration_ms = 1200;
    done.exit_code = 2;
    done.error = "make: *** [test] Error 2";
    // The result arrives two seconds after the start but reports 1200 ms itself. The head line
    // must say "1.2s", so the step's own duration wins over the time measured here.
    stream_event_apply(state, agy(done), now + std::chrono::seconds(2));
    EXPECT_TRUE(state.stream->pending_tool_calls.empty());
    EXPECT_EQ(state.stream->finished_tool_calls.size(), 1u);
    EXPECT_EQ(state.stream->delegate_calls, 1u) << "the row was found: not counted again";
    const std::string lines = lines_from(state);
    EXPECT_NE(lines.find("[agy] run_command make ^[[31mtest"), std::string::npos) << lines;
    EXPECT_NE(lines.find("1.2s \xc2\xb7 exit code 2"), std::string::npos) << lines;
    EXPECT_NE(lines.find("make: *** [test] Error 2"), std::string::npos) << lines;
    EXPECT_EQ(lines.find('\x1b'), std::string::npos) << "the delegate's escape never reaches the terminal";
    // The call's head line and its error are two separate log items, in that order; the size check
    // protects the index of the second to last.
    ASSERT_GE(state.output_log.items.size(), 2u);
    EXPECT_EQ(state.output_log.items[state.output_log.items.size() - 2].kind, render::TranscriptItemKind::ToolCall);
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::ToolError);
    EXPECT_TRUE(state.stream->request_in_flight);
}

TEST(AgyEvents, AResultWithoutARowIsShownAndCounted)
{
    app::AppState state = marked_stream_state(80, false);
    const auto now = std::chrono::steady_clock::now();
    stream_turn_begin(state, now);
    // No start came before this result, so there is no pending row to close. The call is counted
    // here, once, as it would have been at its start.
    AgyStep done;
    done.name = "read_file";
    done.gist = "src/a.c";
    done.state = AgyStepState::Done;
    // The text has two lines and no newline at the end; the log keeps it exactly so, without the
    // "[agy]" head.
    done.output_head = "int main(void)\n{";
    stream_event_apply(state, agy(done), now);
    EXPECT_EQ(state.stream->delegate_calls, 1u);
    const std::string lines = lines_from(state);
    EXPECT_NE(lines.find("[agy] read_file src/a.c"), std::string::npos) << lines;
    EXPECT_NE(lines.find("int main(void)"), std::string::npos) << "a read's content is its suffix";
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::ToolOutput);
    EXPECT_EQ(state.output_log.items.back().text, "int main(void)\n{");
}

} // namespace
} // namespace quarnel::transcript
