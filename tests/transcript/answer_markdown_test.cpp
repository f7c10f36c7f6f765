// The live answer through the streaming markdown renderer: lists, fences, labels and tables drawn
// styled whatever the pieces' cuts, the unfinished line only in the preview, a tool call closing an
// open fence, the theme on screen followed.
#include <gtest/gtest.h>

#include "app/stream_state.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/answer_finish.h"
#include "transcript/stream_apply.h"

namespace quarnel::transcript {
namespace {

using Clock = std::chrono::steady_clock;

// One sample of each construct, with the table last: no line after it shows that the table has
// ended, so the end of the turn has to draw it.
const std::string ANSWER = "- [x] done\n"
                           "```json\n"
                           "{\"a\": true}\n"
                           "```\n"
                           "RESULT: ok\n"
                           "| a | b |\n"
                           "|---|---|\n"
                           "| 1 | 2 |\n";

// The answer streamed in pieces of `step` bytes, then the turn ended.
std::string streamed(app::AppState& state, const std::string& answer, size_t step)
{
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    // substr shortens the last piece by itself when fewer than step bytes are left.
    for (size_t at = 0; at < answer.size(); at += step)
        stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, answer.substr(at, step)), now);
    // Without the end of the turn, the gathered table rows would still be pending and missing from
    // the lines.
    stream_turn_end(state, now);
    return lines_from(state);
}

TEST(AnswerMarkdown, AListAFenceALabelAndATableAreDrawnStyledWhateverThePieces)
{
    // Pieces of 1 byte split every marker, such as the three backticks and the "[x]"; 200 is more
    // than the whole answer, which then comes in one piece. The drawn result must be the same.
    for (size_t step : {1u, 2u, 3u, 7u, 200u}) {
        app::AppState state = marked_stream_state();
        const std::string lines = streamed(state, ANSWER, step);
        SCOPED_TRACE("pieces of " + std::to_string(step));
        // The bytes are "•" for the list item and "●" for the ticked box. In the checks below, a
        // number in angle brackets opens a style of the test theme and "</>" closes it.
        EXPECT_NE(lines.find("\n\xe2\x80\xa2 \xe2\x97\x8f done\n"), std::string::npos) << lines;
        // The opening fence turns into a top border with the language in it, "╭─ json ───"; the
        // code line then starts with "│" and the closing fence becomes "╰───".
        EXPECT_NE(lines.find("\n<6>\xe2\x95\xad\xe2\x94\x80 json \xe2\x94\x80\xe2\x94\x80\xe2\x94\x80</>\n"),
                  std::string::npos)
            << lines;
        EXPECT_NE(lines.find("\n<6>\xe2\x94\x82 </><2>"), std::string::npos) << lines;
        EXPECT_NE(lines.find("\n<6>\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80</>\n"), std::string::npos)
            << lines;
        // The label and the text after it have different styles, so the line is split at the
        // colon.
        EXPECT_NE(lines.find("<8>RESULT:</> <1>ok</>"), std::string::npos) << lines;
        // The test theme's markers take cells, so only the grid's glyphs are looked for here.
        EXPECT_NE(lines.find("\n<6>\xe2\x95\xad\xe2\x94\x80"), std::string::npos) << lines;
        EXPECT_NE(lines.find("\xe2\x94\xb4\xe2\x94\x80"), std::string::npos) << lines;
        EXPECT_NE(lines.find("\xe2\x94\x80\xe2\x95\xaf</>\n"), std::string::npos) << lines;
        // Neither the source of the table nor the backticks may remain beside the drawn form.
        EXPECT_EQ(lines.find("| a |"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("```"), std::string::npos) << lines;
    }
}

TEST(AnswerMarkdown, TheUnfinishedLineIsOnlyInThePreview)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    // "# Plan" has its newline and is drawn at once; "## Ste" has none, so it stays out of the
    // transcript.
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "# Plan\n## Ste"), now);
    EXPECT_EQ(lines_from(state), "\n<1>Plan</>\n");
    render::MarkdownRenderer& renderer = state.stream->markdown;
    // The preview is computed on request, so it has to be refreshed before it is read.
    render::markdown_refresh_preview(renderer);
    EXPECT_EQ(renderer.preview, "<1>Ste</>");
    // The preview renders a copy of the state: an unfinished fence line opens no fence.
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "ps\n```py"), now);
    render::markdown_refresh_preview(renderer);
    // "ps" and its newline completed the heading "Steps", while "```py" is still without a
    // newline. Had the preview worked on the real state, the fence would now be open and the
    // following text would be drawn as code.
    EXPECT_FALSE(renderer.in_fence);
    EXPECT_EQ(lines_from(state), "\n<1>Plan</>\n<1>Steps</>\n");
}

TEST(AnswerMarkdown, ATableAtTheEndAndAFenceLeftOpenAreClosedByAToolCall)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    // All three lines are complete, yet nothing can be drawn, since a further row could still
    // change the column widths.
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "| k | v |\n|---|---|\n| x | y |\n"), now);
    // Rows are gathered until something that is no row ends the table.
    EXPECT_TRUE(live_markdown_has_pending(state));
    // The start of a tool call closes the table, so its rows stand above the call and are no
    // longer pending.
    stream_event_apply(state, stream_tool_start("r", "read", R"({"path":"x.txt"})"), now);
    std::string lines = lines_from(state);
    EXPECT_NE(lines.find("\xe2\x94\x82 </>x"), std::string::npos) << lines;
    EXPECT_FALSE(live_markdown_has_pending(state));

    // This fence has no closing line; the next tool call has to close it.
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "```\ncode\n"), now);
    stream_event_apply(state, stream_tool_start("s", "read", R"({"path":"y.txt"})"), now);
    EXPECT_FALSE(state.stream->markdown.in_fence);
    // Remembers the transcript's length, so that the last check reads only what was added after
    // the second call.
    const size_t before = state.transcript.size();
    // Inside an open fence this would be a line of code with its "#" kept; drawn as a heading, it
    // proves that the fence was closed.
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "# after\n"), now);
    lines = lines_from(state, before);
    EXPECT_NE(lines.find("<1>after</>"), std::string::npos) << lines;
}

TEST(AnswerMarkdown, TheRendererFollowsThePaletteOnScreen)
{
    app::AppState state = marked_stream_state();
    const auto now = Clock::now();
    stream_turn_begin(state, now);
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "# one\n"), now);
    // The style changes in the middle of the turn, on the state's theme and not on the renderer.
    // The next line must pick it up, while the heading already drawn keeps its old marker.
    state.theme.styles[size_t(render::ThemeRole::Heading)] = "<H>";
    stream_event_apply(state, stream_text(session::TURN_STREAM_TEXT, "# two\n"), now);
    const std::string lines = lines_from(state);
    EXPECT_NE(lines.find("<1>one</>"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<H>two</>"), std::string::npos) << lines;
}

TEST(AnswerMarkdown, WithColoursOffNoEscapeIsWritten)
{
    app::AppState state = marked_stream_state(80, false);
    // The added line is no table row, so here the table ends before the turn does. The markdown
    // signs must go even without styles to replace them, and "x^2" becomes "x²".
    const std::string lines = streamed(state, ANSWER + "**bold** and `code` and $x^2$\n", 5);
    EXPECT_EQ(lines.find('\x1b'), std::string::npos) << lines;
    EXPECT_NE(lines.find("bold and code and x\xc2\xb2"), std::string::npos) << lines;
    // Without style markers the whole border can be compared: "╭───┬───╮" on top and "╰───┴───╯"
    // below. Each column is three cells wide, one character with a space on both sides.
    EXPECT_NE(lines.find("\n\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\xac\xe2\x94\x80\xe2\x94\x80"
                         "\xe2\x94\x80\xe2\x95\xae\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("\n\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\xb4\xe2\x94\x80\xe2\x94\x80"
                         "\xe2\x94\x80\xe2\x95\xaf\n"),
              std::string::npos)
        << lines;
}

} // namespace
} // namespace quarnel::transcript
