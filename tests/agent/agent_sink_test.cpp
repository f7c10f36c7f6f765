// Stream sinks: what reaches the listener and when, block switching around held whitespace,
// the repetition stop, failed text, and the side sink's bookkeeping after a degenerate answer.
#include "agent/stream_sink.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using ai::StreamEventType;

json::JsonRawStr raw(std::string_view text, bool escaped = false) { return {text, escaped}; }

struct SinkRecorder final : TurnListener {
    std::vector<std::pair<uint32_t, std::string>> events;
    const ai::TurnStreamState* state = nullptr;
    std::string model_at_start = "unset";

    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::MessageStarted && state)
            model_at_start = state->model;
        events.emplace_back(static_cast<uint32_t>(event.kind), std::string(event.text_view()));
    }
    std::string text() const
    {
        std::string all;
        for (const auto& [kind, text] : events)
            if (kind == 3)
                all += text;
        return all;
    }
};

struct Live {
    ai::TurnStreamState state;
    SinkRecorder listener;
    bool stop = false;
    StreamSink sink{state, listener, stop};

    explicit Live(bool markers)
    {
        state.markers_enabled = markers;
        listener.state = &state;
    }
    void text(uint32_t block, std::string_view piece, bool escaped = false)
    {
        stream_event_sink_forward(sink, ai::stream_event_text(StreamEventType::TextDelta, block, raw(piece, escaped)));
    }
    void thinking(uint32_t block, std::string_view piece)
    {
        stream_event_sink_forward(sink, ai::stream_event_text(StreamEventType::ThinkingDelta, block, raw(piece)));
    }
};

using SinkEvents = std::vector<std::pair<uint32_t, std::string>>;

TEST(AgentSink, MessageStartIsAnnouncedBeforeItIsApplied)
{
    Live live(false);
    stream_event_sink_forward(live.sink, ai::stream_event_message_start(raw("model-x"), {}));
    EXPECT_EQ(live.listener.events, (SinkEvents{{2, ""}}));
    EXPECT_EQ(live.listener.model_at_start, "");
    EXPECT_EQ(live.state.model, "model-x");
}

TEST(AgentSink, WithoutMarkersEveryDeltaGoesOutInArrivalOrder)
{
    Live live(false);
    live.text(0, "a");
    live.text(1, "\n\n");
    live.thinking(2, "");
    live.text(0, "");
    live.text(1, "b");
    EXPECT_EQ(live.listener.events, (SinkEvents{{3, "a"}, {3, "\n\n"}, {4, ""}, {3, "b"}}));
}

TEST(AgentSink, FirstDeltaGoesOnAtOnceEvenWhitespace)
{
    // Without a filter it reaches the listener; with markers on it reaches the block's filter,
    // and nothing is held back as a pending block.
    Live plain(false);
    plain.text(0, "\n");
    EXPECT_EQ(plain.listener.text(), "\n");
    Live marked(true);
    marked.text(0, "\n");
    EXPECT_EQ(marked.state.current_text_block, 0u);
    EXPECT_FALSE(marked.state.held_block.has_value());
    ASSERT_TRUE(marked.state.blocks[0].marker_scan.has_value());
}

TEST(AgentSink, WhitespaceOpeningANewBlockIsHeldUntilWordsFollow)
{
    Live live(true);
    live.text(0, "Intro.");
    live.text(1, "\n\n");
    EXPECT_EQ(live.listener.text(), "Intro.");
    live.text(1, "Body");
    EXPECT_EQ(live.listener.text(), "Intro.\n\nBody");
    EXPECT_EQ(live.state.current_text_block, 1u);
    EXPECT_FALSE(live.state.held_block.has_value());
}

TEST(AgentSink, AnotherHeldBlockReleasesTheFirst)
{
    Live live(true);
    live.text(0, "A");
    live.text(1, " ");
    live.text(2, "\n");
    EXPECT_EQ(live.listener.text(), "A ");
    EXPECT_EQ(live.state.current_text_block, 1u);
    EXPECT_EQ(live.state.held_block, 2u);
}

TEST(AgentSink, MoreWhitespaceKeepsAHeldBlockHeldAndWordsReleaseItInOrder)
{
    Live live(true);
    live.text(0, "A\n<quarnel");
    live.text(1, " ");
    live.text(1, "\n");
    EXPECT_EQ(live.listener.text(), "A");
    EXPECT_EQ(live.state.held_block, 1u);
    live.text(1, "B");
    // Block 0's filter gives up what it held before block 1's text comes, in order.
    EXPECT_EQ(live.listener.text(), "A\n<quarnel \nB");
    EXPECT_EQ(live.state.current_text_block, 1u);
    EXPECT_FALSE(live.state.held_block.has_value());
    live.text(0, "-follow-ups>");
    EXPECT_EQ(live.listener.text(), "A\n<quarnel \nB-follow-ups>"); // block 0 now passes through
}

TEST(AgentSink, EmptyThinkingIsSentEmptyTextIsNot)
{
    Live live(true);
    live.thinking(0, "");
    live.text(1, "");
    EXPECT_EQ(live.listener.events, (SinkEvents{{4, ""}}));
}

TEST(AgentSink, RepetitionIsTestedOnlyAfterEnoughGrowth)
{
    struct Case {
        size_t piece;
        int count;
        uint64_t tested_at; // the text length at the last test, 0 = never tested
    };
    const Case cases[] = {{64, 32, 2048}, {63, 32, 0}, {100, 31, 0}, {100, 32, 3200}};
    for (const Case& c : cases) {
        Live live(false);
        std::string piece(c.piece, 'a');
        for (int i = 0; i < c.count; ++i) {
            piece[0] = static_cast<char>('a' + i % 26); // no repetition to find
            live.text(0, piece);
        }
        EXPECT_EQ(live.state.blocks[0].checked_len, c.tested_at) << c.piece << " x " << c.count;
        EXPECT_FALSE(live.stop);
    }
}

TEST(AgentSink, DegenerateAnswerStopsTheStreamAndHidesTheFiringDelta)
{
    Live live(false);
    const std::string piece(64, 'z');
    int sent = 0;
    while (!live.stop && sent < 1000) {
        live.text(0, piece);
        ++sent;
    }
    ASSERT_TRUE(live.stop);
    EXPECT_TRUE(live.state.stopped);
    EXPECT_EQ(live.listener.text().size(), (sent - 1) * piece.size());
    // Nothing after a degenerate answer is applied or shown.
    const size_t events = live.listener.events.size();
    stream_event_sink_forward(live.sink, ai::stream_event_message_delta(0, {}));
    live.text(0, "more");
    EXPECT_EQ(live.state.stop_reason, ai::STOP_REASON_NONE);
    EXPECT_EQ(live.listener.events.size(), events);
}

TEST(AgentSink, FailedUnescapingShowsNothingAndStopsFiltering)
{
    Live live(true);
    live.text(0, "Answer\n<quarnel-fol");
    const std::string shown_before = live.listener.text();
    live.text(0, "bad \\q escape", true);
    EXPECT_EQ(live.state.blocks[0].text, "Answer\n<quarnel-fol");
    // The filter let go of what it held and passes everything from now on.
    EXPECT_EQ(live.listener.text(), "Answer\n<quarnel-fol");
    EXPECT_NE(shown_before, live.listener.text());
    live.text(0, "low-ups>");
    EXPECT_EQ(live.listener.text(), "Answer\n<quarnel-follow-ups>");
}

TEST(AgentSink, ABlockGivenWholeShowsItsTextArgumentThroughItsFilterOnce)
{
    Live live(true);
    live.text(0, "Intro\n");
    const std::string whole =
        R"({"text":"Answer.\n<quarnel-follow-ups>[\"next\"]</quarnel-follow-ups>"})";
    const ai::StreamEvent raw_event = ai::stream_event_raw_block(ai::StreamBlockKind::Raw, 1, raw(whole));
    stream_event_sink_forward(live.sink, raw_event);
    // Block 0 gives up its held line feed, block 1 becomes current and its follow-ups stay hidden.
    EXPECT_EQ(live.listener.text(), "Intro\nAnswer.");
    EXPECT_EQ(live.state.current_text_block, 1u);
    stream_event_sink_forward(live.sink, raw_event);
    EXPECT_EQ(live.listener.text(), "Intro\nAnswer.");

    // Without a text argument nothing is shown and the current block stays.
    Live other(true);
    other.text(0, "Intro");
    stream_event_sink_forward(other.sink, ai::stream_event_raw_block(ai::StreamBlockKind::Raw, 1, raw(R"({"type":"x"})")));
    EXPECT_EQ(other.listener.text(), "Intro");
    EXPECT_EQ(other.state.current_text_block, 0u);

    // With markers off a block given whole is only applied.
    Live plain(false);
    stream_event_sink_forward(plain.sink, raw_event);
    EXPECT_TRUE(plain.listener.events.empty());
}

} // namespace
} // namespace quarnel::agent
