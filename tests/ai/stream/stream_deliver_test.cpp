// Live delivery of an answer: what the listener sees, in which order, and what the state keeps.
#include "ai/stream/deliver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// The flag tells whether the bytes contain a backslash and so need unescaping. The result is a
// view, so the bytes must outlive the delivery call.
json::JsonRawStr deliver_raw(std::string_view bytes) { return {bytes, bytes.find('\\') != std::string_view::npos}; }

// Couples a turn state with a listener that logs readable lines. The delivery works on this
// object's own state and the listener keeps its address, so a Recorder must stay where it was
// built. The state is declared first because members are initialised in order of declaration.
struct Recorder {
    TurnStreamState state;
    std::vector<std::string> seen;
    StreamDelivery delivery{state, {this, [](void* context, const TurnDelta& d) {
                                        auto& r = *static_cast<Recorder*>(context);
                                        // Indexed by the number of the delta kind, so the order
                                        // must match TurnDeltaKind; the first two places are
                                        // unused here.
                                        const char* names[] = {"", "", "Started", "Text", "Thinking"};
                                        std::string line = names[static_cast<uint64_t>(d.kind)];
                                        // Logs the model held in the state at the moment of the
                                        // call, not text from the delta, which makes visible
                                        // whether the listener runs before or after the state is
                                        // updated.
                                        if (d.kind == TurnDeltaKind::Started)
                                            line += " model=[" + r.state.model + "]";
                                        else
                                            line += " [" + std::string(d.text) + "]";
                                        r.seen.push_back(line);
                                    }}};

    explicit Recorder(bool markers) { state.markers_enabled = markers; }
    void text(uint32_t index, std::string_view t) { deliver(stream_event_text(StreamEventType::TextDelta, index, deliver_raw(t))); }
    void thinking(uint32_t index, std::string_view t)
    {
        deliver(stream_event_text(StreamEventType::ThinkingDelta, index, deliver_raw(t)));
    }
    void deliver(const StreamEvent& e) { stream_event_deliver(delivery, e); }
    // Empties the log as it returns it, so each check sees just the lines added since the previous
    // one.
    std::vector<std::string> take() { return std::exchange(seen, {}); }
};

using DeliverLines = std::vector<std::string>;

TEST(StreamDelivery, WithoutMarkersEveryTextDeltaIsShownAtOnce)
{
    Recorder r(false);
    r.deliver(stream_event_message_start(deliver_raw("model-x"), Usage{.input = 3}));
    r.text(0, "Hello\n");
    r.text(2, "\n");
    r.text(0, "world \\u00e9");
    EXPECT_EQ(r.take(), (DeliverLines{"Started model=[]", "Text [Hello\n]", "Text [\n]", "Text [world \xC3\xA9]"}));
    EXPECT_EQ(r.state.model, "model-x");
    EXPECT_FALSE(r.state.current_text_block);
    EXPECT_FALSE(r.state.held_block);
    EXPECT_FALSE(r.state.blocks[0].marker_scan);
}

TEST(StreamDelivery, AWhiteSpaceBlockIsHeldUntilItSaysSomething)
{
    Recorder r(true);
    r.text(0, "word\n");
    // The trailing line feed is missing because it could be the start of a marker; the scanner
    // keeps it until later text settles the matter.
    EXPECT_EQ(r.take(), (DeliverLines{"Text [word]"}));
    r.text(2, "\n");
    EXPECT_EQ(r.take(), DeliverLines{});
    EXPECT_EQ(r.state.held_block, 2u);
    EXPECT_EQ(r.state.current_text_block, 0u);
    r.text(2, "next");
    // Block 0's held line feed first, then block 2's replayed line feed with its word.
    EXPECT_EQ(r.take(), (DeliverLines{"Text [\n]", "Text [\n]", "Text [next]"}));
    EXPECT_EQ(r.state.current_text_block, 2u);
    EXPECT_FALSE(r.state.held_block);
}

TEST(StreamDelivery, AHeldBlockIsReleasedWhenAnotherOneIsHeld)
{
    Recorder r(true);
    r.text(0, " ");
    EXPECT_EQ(r.state.current_text_block, 0u) << "the first block becomes current even with white space";
    r.text(0, "said");
    r.text(1, "\n");
    // Only one block can be held, so holding block 2 releases block 1. That makes block 1 current
    // although it has said nothing but a line feed.
    r.text(2, "\n");
    EXPECT_EQ(r.state.current_text_block, 1u);
    EXPECT_EQ(r.state.held_block, 2u);
    EXPECT_EQ(r.take(), (DeliverLines{"Text [ ]", "Text [said]"})) << "block 1's line feed waits in its scanner";
    r.text(1, "x");
    EXPECT_EQ(r.take(), (DeliverLines{"Text [\n]", "Text [x]"}));
}

TEST(StreamDelivery, ThinkingIsShownAsThinkingAndNeverMovesTheCurrentBlock)
{
    Recorder r(true);
    r.text(1, "a");
    r.thinking(0, "hmm");
    // An empty thinking delta still reaches the listener, whereas the empty text delta after it
    // does not.
    r.thinking(0, "");
    r.text(1, "");
    EXPECT_EQ(r.take(), (DeliverLines{"Text [a]", "Thinking [hmm]", "Thinking []"}));
    EXPECT_EQ(r.state.current_text_block, 1u);
}

TEST(StreamDelivery, AStoppedAnswerTakesNoMoreTextButStillItsStopReason)
{
    Recorder r(false);
    r.text(0, "kept");
    r.state.stopped = true;
    r.text(0, "more");
    r.thinking(1, "more");
    r.deliver(stream_event_text(StreamEventType::InputJsonDelta, 2, deliver_raw("{}")));
    // Text, thinking and tool input are dropped once the answer is stopped, but the stop reason
    // and usage are still recorded. The check for a single block proves that the dropped deltas
    // opened none.
    r.deliver(stream_event_message_delta(static_cast<uint8_t>(StopReason::MaxTokens), Usage{.output = 7}));
    EXPECT_EQ(r.take(), (DeliverLines{"Text [kept]"}));
    ASSERT_EQ(r.state.blocks.size(), 1u);
    EXPECT_EQ(r.state.blocks[0].text, "kept");
    EXPECT_EQ(r.state.stop_reason, static_cast<uint8_t>(StopReason::MaxTokens));
    EXPECT_EQ(r.state.usage.output, 7u);
}

TEST(StreamDelivery, UndecodableTextIsKeptButNotShown)
{
    Recorder r(true);
    r.text(0, "ok\n");
    // \q is no valid JSON escape, so this piece adds nothing to the stored text. The lone byte
    // 0xFF in the next piece is stored as the replacement character EF BF BD.
    r.text(0, "bad \\q escape");
    r.text(0, "\xFF");
    // The scanner's held line feed is flushed; the broken pieces are not shown.
    EXPECT_EQ(r.take(), (DeliverLines{"Text [ok]", "Text [\n]"}));
    EXPECT_EQ(r.state.blocks[0].text, "ok\n\xEF\xBF\xBD");
}

// Pieces that never repeat, so only the counting rules decide when a check runs.
std::string piece(size_t n) { return "word" + std::to_string(n * 7919) + " lorem ipsum dolor sit amet consectetur adipiscing elit sed do "; }

TEST(StreamDelivery, RepetitionIsCheckedEvery2048BytesFrom32Deltas)
{
    Recorder r(false);
    for (size_t i = 0; i < 31; ++i)
        r.text(0, piece(i));
    // Each piece has at least 68 bytes, so 31 of them give 2108 or more. The byte threshold is
    // thus already met, and the count of deltas alone holds the check back.
    EXPECT_GE(r.state.blocks[0].text.size(), 2048u);
    EXPECT_EQ(r.state.blocks[0].checked_len, 0u) << "31 deltas are not enough";
    r.text(0, piece(31));
    const uint64_t first = r.state.blocks[0].checked_len;
    EXPECT_EQ(first, r.state.blocks[0].text.size());
    // The next check is due 2048 bytes after the last one, so checked_len must not move inside the
    // loop. Numbering pieces by delta_count carries on the earlier series, so none repeats and
    // stops the answer.
    while (r.state.blocks[0].text.size() < first + 2048) {
        EXPECT_EQ(r.state.blocks[0].checked_len, first);
        r.text(0, piece(r.state.blocks[0].delta_count));
    }
    EXPECT_EQ(r.state.blocks[0].checked_len, r.state.blocks[0].text.size());
    EXPECT_FALSE(r.state.stopped);
}

TEST(StreamDelivery, ALoopStopsTheAnswerAndItsLastPieceIsNotShown)
{
    Recorder r(false);
    size_t shown = 0;
    // The limit of 200 ends the loop even if the repetition is not noticed; the assertion below
    // then fails instead of the test hanging.
    for (size_t i = 0; i < 200 && !r.state.stopped; ++i)
        r.text(0, "la la la la la la la la la la la la la la la la la la la la la la la la ");
    ASSERT_TRUE(r.state.stopped);
    for (const std::string& line : r.take())
        shown += line.size() - std::string("Text []").size();
    // Leaving out the "Text []" wrapping, fewer bytes were shown than stored: the piece that
    // revealed the loop is kept in the block but withheld from the listener.
    EXPECT_LT(shown, r.state.blocks[0].text.size());
    const size_t length = r.state.blocks[0].text.size();
    r.text(0, "la la");
    EXPECT_EQ(r.state.blocks[0].text.size(), length);
    EXPECT_TRUE(r.take().empty());
}

TEST(StreamDelivery, ARawBlockShowsItsDisplayTextOnce)
{
    Recorder r(true);
    r.text(0, "Searching.");
    const std::string_view block = R"({"type":"web_search_result","text":"Found 3 pages"})";
    // The same block is sent twice, as may happen when it is repeated on completion. Its "text"
    // value is shown the first time only, while the state keeps the whole JSON unchanged.
    r.deliver(stream_event_raw_block(StreamBlockKind::Raw, 1, deliver_raw(block)));
    r.deliver(stream_event_raw_block(StreamBlockKind::Raw, 1, deliver_raw(block)));
    EXPECT_EQ(r.take(), (DeliverLines{"Text [Searching.]", "Text [Found 3 pages]"}));
    EXPECT_EQ(r.state.current_text_block, 1u);
    EXPECT_EQ(r.state.blocks[1].raw_json, block);
}

TEST(StreamDelivery, TheFollowUpsTrailerIsHeldAcrossDeltas)
{
    Recorder r(true);
    // The tag is split in the middle of its name, so the scanner has to hold "\n<quarnel-" until
    // the next delta completes it. The listener sees none of the trailer, but the stored text
    // keeps all of it.
    for (std::string_view t : {"Done.", "\n<quarnel-", "follow-ups>[\"Next\"]</quarnel-follow-ups>"})
        r.text(0, t);
    EXPECT_EQ(r.take(), (DeliverLines{"Text [Done.]"}));
    EXPECT_EQ(r.state.blocks[0].text, "Done.\n<quarnel-follow-ups>[\"Next\"]</quarnel-follow-ups>");
}

} // namespace
} // namespace quarnel::ai
