/*
 * Checks the rows that frame a turn in the transcript: the echoed prompt, folded lines under a
 * prefix, the signature, quoted blocks and the council label. Each test renders into a state with
 * marked styles and compares the joined rows, or checks the last row or the returned text. The
 * shared theme is wrapping: a prefix takes its cells from the width first, and what follows hangs
 * under it or repeats it. Echoing a prompt also changes the stream's counters and its log, so
 * those are checked with it.
 */
#include "transcript/prompt_echo.h"

#include <gtest/gtest.h>

#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "tests/transcript/stream_test_support.h"

namespace quarnel::transcript {
namespace {

TEST(PromptEcho, EachLineOfTheMessageIsABarredLineInTheBand)
{
    app::AppState state = marked_stream_state();
    // An entry is put in beforehand so that the check for an empty list below proves that the echo
    // clears it.
    state.stream->recent_commands.push_back({});
    prompt_echo(state, "first\n\nthird");
    // The bar has a style of its own, so the band's style is opened both before and after it. The
    // empty middle line still gets a full row, which keeps the band unbroken.
    EXPECT_EQ(lines_from(state), "<7><3>\xe2\x96\x8c </><7>\x1b[1mfirst</>\n"
                                 "<7><3>\xe2\x96\x8c </><7>\x1b[1m</>\n"
                                 "<7><3>\xe2\x96\x8c </><7>\x1b[1mthird</>\n");
    ASSERT_EQ(state.output_log.items.size(), 1u);
    EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::Prompt);
    EXPECT_TRUE(state.stream->recent_commands.empty());
    EXPECT_TRUE(state.stream->person_message);
    EXPECT_EQ(state.stream->person_messages, 1u);
}

TEST(PromptEcho, ANarrowTerminalWrapsAtEightCells)
{
    app::AppState state = marked_stream_state(5, false);
    // Five columns are too few, so the wrap uses 8 cells. Two words and their space need 9, which
    // puts each word on its own row.
    prompt_echo(state, "aaaa bbbb cccc");
    EXPECT_EQ(lines_from(state), "\xe2\x96\x8c aaaa\n\xe2\x96\x8c bbbb\n\xe2\x96\x8c cccc\n");
}

TEST(FoldLine, LaterPiecesHangUnderThePrefix)
{
    app::AppState state = marked_stream_state(14);
    // The prefix takes 2 of the 14 cells and leaves 12. "one two three" needs 13, so the break
    // comes before "three", and the second row starts with two spaces in place of the prefix.
    fold_line_push(state, FoldStyle{}, "one two three four");
    EXPECT_EQ(lines_from(state), "<13>\xe2\x94\x97 </><6>\x1b[3mone two</>\n  <6>\x1b[3mthree four</>\n");
    state.transcript.clear();
    // Empty text still gives a row with the prefix alone.
    fold_line_push(state, FoldStyle{}, "");
    EXPECT_EQ(lines_from(state), "<13>\xe2\x94\x97 </>\n");
}

TEST(SignatureLine, TheTimeShowsFromOneSecond)
{
    app::AppState state = marked_stream_state(80, false);
    agent::TurnSignature signature;
    signature.models.push_back({"m", false, false, std::nullopt});
    signature.duration_ms = 999;
    signature_line_render(state, signature);
    EXPECT_EQ(state.transcript.back(), "\xe2\x94\x97 m");
    signature.duration_ms = 1000;
    signature_line_render(state, signature);
    EXPECT_EQ(state.transcript.back(), "\xe2\x94\x97 m \xc2\xb7 1.0s");
}

TEST(QuotedBlock, TrailingBlankLinesGoAndEmptyLinesKeepTheBarAlone)
{
    app::AppState state = marked_stream_state(40);
    // The last line holds only spaces and counts as blank, so it goes with the empty one before
    // it. The blank line between the texts stays.
    quoted_block_render(state, "one\n\ntwo\n\n  \n");
    EXPECT_EQ(lines_from(state), "<13>\xe2\x94\x83 </>one\n<13>\xe2\x94\x83</>\n<13>\xe2\x94\x83 </>two\n");
}

TEST(QuotedBlock, TheTextIsRenderedAsMarkdownBehindTheBar)
{
    app::AppState state = marked_stream_state(40);
    quoted_block_render(state, "# Plan\n- [ ] step\n```\ncode\n```");
    EXPECT_EQ(lines_from(state), "<13>\xe2\x94\x83 </><1>Plan</>\n"
                                 "<13>\xe2\x94\x83 </>\xe2\x80\xa2 \xe2\x97\x8b step\n"
                                 "<13>\xe2\x94\x83 </><6>\xe2\x95\xad\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80</>\n"
                                 "<13>\xe2\x94\x83 </><6>\xe2\x94\x82 </><2>code</>\n"
                                 "<13>\xe2\x94\x83 </><6>\xe2\x95\xb0\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80</>\n");
}

TEST(QuotedQuestion, FortyCharactersAtMost)
{
    std::string out;
    // The limit counts the question only, not the quotes or the ellipsis: 41 characters are cut to
    // 40 and marked, while exactly 40 pass unmarked.
    quoted_question_suffix(std::string(41, 'q'), out);
    EXPECT_EQ(out, " \xc2\xb7 \xc2\xab" + std::string(40, 'q') + "\xe2\x80\xa6\xc2\xbb");
    out.clear();
    quoted_question_suffix(std::string(40, 'q'), out);
    EXPECT_EQ(out, " \xc2\xb7 \xc2\xab" + std::string(40, 'q') + "\xc2\xbb");
    out.clear();
    council_label(3, "why?", out);
    EXPECT_EQ(out, "council 3 models \xc2\xb7 \xc2\xabwhy?\xc2\xbb");
}

} // namespace
} // namespace quarnel::transcript
