/*
 * Checks how output_log_push filters, cleans and cuts a text before storing it, and how the log
 * then keeps to its byte budget. Each test fills its own TranscriptLog and reads the stored items
 * with the two counters. total_bytes follows the cleaned texts still held, while pushed keeps
 * growing through evictions and clears.
 */
#include "render/transcript_log.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::render {
namespace {

using Kind = TranscriptItemKind;

TEST(TranscriptLog, BlankTextsAreNotStored)
{
    TranscriptLog log;
    output_log_push(log, Kind::Answer, " \n\t \n");
    output_log_push(log, Kind::Answer, "");
    EXPECT_TRUE(log.items.empty());
    EXPECT_EQ(log.pushed, 0u);
    EXPECT_EQ(log.total_bytes, 0u);
}

TEST(TranscriptLog, LinesLoseCarriageReturnsAndUnsafeCharactersAreReplaced)
{
    TranscriptLog log;
    output_log_push(log, Kind::ToolOutput, "one\r\ntwo\r\r\n  \n");
    output_log_push(log, Kind::ToolError, "a\x1b]52;c;aGk=\x07 b\xc2\x9b c");
    ASSERT_EQ(log.items.size(), 2u);
    // Both "\r\n" and "\r\r\n" end up as one newline, and the blank last line is dropped.
    EXPECT_EQ(log.items[0].text, "one\ntwo");
    EXPECT_EQ(log.items[0].kind, Kind::ToolOutput);
    // Escape and bell become the visible ^[ and ^G. The two-byte control character U+009B becomes
    // the three-byte U+FFFD, so a stored text can differ in size from its input.
    EXPECT_EQ(log.items[1].text, "a^[]52;c;aGk=^G b\xef\xbf\xbd c");
    EXPECT_EQ(log.total_bytes, log.items[0].text.size() + log.items[1].text.size());
    EXPECT_EQ(log.pushed, 2u);
}

TEST(TranscriptLog, LongTextsAreCutAtACharacterBoundaryWithTheNote)
{
    TranscriptLog log;
    // The limit falls between the two bytes of the character added next, so the cut must step back
    // one byte and keep only the x's.
    std::string text(TRANSCRIPT_ITEM_MAX_BYTES - 1, 'x');
    text += "\xd0\x96"; // a two-byte character straddles the cut
    text += "tail";
    output_log_push(log, Kind::Answer, text);
    ASSERT_EQ(log.items.size(), 1u);
    EXPECT_EQ(log.items[0].text,
              std::string(TRANSCRIPT_ITEM_MAX_BYTES - 1, 'x') + "\n\u2026 cut here: the rest was not kept");

    // A text of exactly the limit is kept whole, without the note.
    output_log_push(log, Kind::Answer, std::string(TRANSCRIPT_ITEM_MAX_BYTES, 'y'));
    EXPECT_EQ(log.items[1].text.size(), TRANSCRIPT_ITEM_MAX_BYTES);
}

TEST(TranscriptLog, OldestItemsGoPastTheBudgetAndClearCounts)
{
    TranscriptLog log;
    const std::string chunk(TRANSCRIPT_ITEM_MAX_BYTES, 'z');
    for (int i = 0; i < 130; ++i)
        output_log_push(log, Kind::ToolOutput, chunk);
    EXPECT_LE(log.total_bytes, TRANSCRIPT_LOG_MAX_BYTES);
    // Each chunk is exactly the item limit, so the budget divided by that limit gives the number
    // of items left.
    EXPECT_EQ(log.items.size(), TRANSCRIPT_LOG_MAX_BYTES / TRANSCRIPT_ITEM_MAX_BYTES);
    EXPECT_EQ(log.pushed, 130u);

    output_log_clear(log);
    output_log_clear(log);
    EXPECT_TRUE(log.items.empty());
    EXPECT_EQ(log.total_bytes, 0u);
    // 130 pushes plus two clears: a clear also advances the counter, even when the log is already
    // empty.
    EXPECT_EQ(log.pushed, 132u);
}

} // namespace
} // namespace quarnel::render
