/*
 * Checks how finished thinking is written to the transcript: at most five of its last rows, then a
 * closing line with the time taken. The think helper fills the stream's thinking fields, and
 * thinking_flush_lines turns them into lines and one log item, then clears them. The tail window
 * and the row walker are also tested directly, since they decide which rows are seen.
 */
#include "transcript/thinking_lines.h"

#include <gtest/gtest.h>

#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "tests/transcript/stream_test_support.h"

namespace quarnel::transcript {
namespace {

using namespace std::chrono_literals;

void think(app::AppState& state, std::string text, std::chrono::milliseconds took)
{
    const auto now = std::chrono::steady_clock::now();
    // The text is copied here and moved on the next line, so this order matters.
    state.stream->thinking_text = text;
    state.stream->thinking_view = std::move(text);
    state.stream->thinking_since = now;
    // The time shown is the distance from thinking_since to last_event_at, so the tests set it
    // exactly instead of waiting.
    state.stream->last_event_at = now + took;
}

TEST(ThinkingLines, ThreeShortLinesAreAllWrittenThenTheClosingLine)
{
    app::AppState state = marked_stream_state(40);
    think(state, "one\ntwo\n\nthree", 2500ms);
    thinking_flush_lines(state);
    // The blank line between "two" and "three" takes no row. Each line opens its style and italic
    // and resets them itself, and 2500 ms reads as 2.5s.
    EXPECT_EQ(lines_from(state), "<6>\x1b[3mone</>\n<6>\x1b[3mtwo</>\n<6>\x1b[3mthree</>\n"
                                 "<6>\x1b[3m\xe2\x88\x97 thought for 2.5s \xc2\xb7 Ctrl+O</>\n");
    ASSERT_EQ(state.output_log.items.size(), 1u);
    EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::Thinking);
    EXPECT_TRUE(state.stream->thinking_text.empty());
    EXPECT_TRUE(state.stream->thinking_view.empty());
    EXPECT_FALSE(state.stream->thinking_since);
}

TEST(ThinkingLines, AParagraphOfTwelveRowsKeepsItsLastFive)
{
    app::AppState state = marked_stream_state(10);
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "word" + std::to_string(i % 10) + "xyz ";
    const ThinkingWindow window = thinking_tail_window(text, 10);
    // The start stays at 0 because the text is a single line; the window begins at a line start
    // and leaves the rest to skip.
    EXPECT_EQ(window.start, 0u);
    EXPECT_EQ(window.skip, 7u);
    EXPECT_EQ(window.rows, 5u);
    think(state, text, 50ms);
    thinking_flush_lines(state);
    ASSERT_EQ(state.transcript.size(), 6u);
    EXPECT_NE(state.transcript[0].find("word7xyz"), std::string::npos) << lines_from(state);
    // A thought of less than 100 ms shows no time.
    EXPECT_EQ(state.transcript.back(), "<6>\x1b[3m\xe2\x88\x97 thought \xc2\xb7 Ctrl+O</>");
}

TEST(ThinkingLines, BlankThinkingWritesNothing)
{
    app::AppState state = marked_stream_state();
    think(state, "  \n ", 500ms);
    thinking_flush_lines(state);
    EXPECT_TRUE(state.transcript.empty());
    EXPECT_TRUE(state.output_log.items.empty());
    // The start time is cleared even though nothing was written, so it cannot leak into the next
    // thought.
    EXPECT_FALSE(state.stream->thinking_since);
}

TEST(ThinkingLines, WithoutColoursNoItalic)
{
    app::AppState state = marked_stream_state(40, false);
    think(state, "plain", 0ms);
    thinking_flush_lines(state);
    EXPECT_EQ(lines_from(state), "plain\n\xe2\x88\x97 thought \xc2\xb7 Ctrl+O\n");
}

TEST(ThinkingLines, TheWindowStartsAtTheLineThatReachesFiveRows)
{
    const std::string text = "a\nb\n\nc\nd\ne\nf";
    // Counting back, f, e, d, c and b make five rows, with the blank line counting as none. The
    // window therefore starts at b and skips nothing.
    const ThinkingWindow window = thinking_tail_window(text, 20);
    EXPECT_EQ(text.substr(window.start), "b\n\nc\nd\ne\nf");
    EXPECT_EQ(window.skip, 0u);
    WrappedRows rows = wrapped_rows(text, window.start, 20, window.skip);
    std::string seen;
    while (auto piece = wrapped_rows_next(rows))
        seen += std::string(*piece) + "|";
    EXPECT_EQ(seen, "b|c|d|e|f|");
}

} // namespace
} // namespace quarnel::transcript
