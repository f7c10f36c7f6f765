// The two side paths: the side question's exchange (capped answer, tool-call guard, wrapping
// text) and the sink of the session's side requests (no thinking, a 4 MiB cap).
#include "ai/stream/side_exchange.h"
#include "ai/stream/side_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// Derives the flag from the bytes, so a test cannot pass text with JSON escapes marked as plain.
json::JsonRawStr side_raw(std::string_view bytes) { return {bytes, bytes.find('\\') != std::string_view::npos}; }

// Wires one side exchange together. `sink` is built from `state` and `step`, which therefore have
// to be declared before it, and `step` is given the addresses of `abort` and `seen`. A run must
// stay where it was constructed, since those addresses would not follow a copy or a move.
struct SideRun {
    TurnStreamState state;
    SideStep step;
    std::atomic<bool> abort{false};
    std::vector<std::string> seen;
    SideSink sink{state, step};
    StreamDecodeState decode;

    explicit SideRun(size_t cap, bool tools = false)
    {
        step.answer_cap = cap;
        step.tools_allowed = tools;
        step.abort = &abort;
        // The brackets make an empty text piece visible in `seen`, which the cap test relies on.
        step.listener = {&seen, [](void* context, SideOutputKind kind, std::string_view text) {
                             static_cast<std::vector<std::string>*>(context)->push_back(
                                 kind == SideOutputKind::ThinkingNotice ? "thinking" : "text [" + std::string(text) + "]");
                         }};
    }
    void chunk(WireDialect dialect, std::string_view bytes)
    {
        // The context is rebuilt for each chunk, but it wraps the same `decode` and `sink`, so
        // what one chunk leaves behind is there for the next.
        SideStreamContext context{decode, dialect, sink};
        side_stream_decode(context, bytes);
    }
    void deliver(const StreamEvent& e) { side_stream_deliver(sink, e); }
};

TEST(SideExchange, AnAnswerOverChatCompletionsIsGatheredAndShown)
{
    SideRun run(100);
    run.chunk(WireDialect::ChatCompletions, R"({"choices":[{"delta":{"content":"It is "}}]})");
    run.chunk(WireDialect::ChatCompletions, R"({"choices":[{"delta":{"content":"fine."},"finish_reason":"stop"}]})");
    EXPECT_EQ(run.step.answer, "It is fine.");
    EXPECT_EQ(run.seen, (std::vector<std::string>{"text [It is ]", "text [fine.]"}));
    EXPECT_FALSE(run.abort);
    EXPECT_EQ(run.state.stop_reason, static_cast<uint8_t>(StopReason::EndTurn));
}

// The fourth chunk is JSON cut off in the middle: it adds nothing and does not end the exchange.
// The first one shows no text either, yet its model name still reaches the state.
TEST(SideExchange, AnthropicAnswersSkipTheirNonEvents)
{
    SideRun run(100);
    for (std::string_view chunk :
         {R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":1}}})", R"({"type":"ping"})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Short answer."}})",
          R"({"type":"content_block_delta","index":0,"delta":)", R"({"type":"message_stop"})"})
        run.chunk(WireDialect::AnthropicMessages, chunk);
    EXPECT_EQ(run.step.answer, "Short answer.");
    EXPECT_EQ(run.seen, (std::vector<std::string>{"text [Short answer.]"})) << "no Started record on a side path";
    EXPECT_EQ(run.state.model, "m");
}

TEST(SideExchange, DialectsWithoutASideDecoderYieldNothing)
{
    for (WireDialect dialect : {WireDialect::DevinConnect, WireDialect::GeminiInteractions, WireDialect::OptionPicker}) {
        SideRun run(100);
        // The length is passed because the bytes contain zeros; without it the string would end
        // before the first of them and be empty.
        run.chunk(dialect, std::string("\x00\x00\x00\x00\x03\x1a\x01x", 8));
        run.chunk(dialect, R"({"event_type":"interaction.start","interaction":{"id":"i"}})");
        EXPECT_TRUE(run.step.answer.empty());
        EXPECT_TRUE(run.state.blocks.empty());
        EXPECT_TRUE(run.seen.empty());
    }
}

// Refusing a tool call does two things: it records the name in `tool_attempt` and raises `abort`.
// The recorded attempt also shuts out text that was already on its way. A name with an invalid
// UTF-8 byte is replaced by "a tool". With tools allowed, the call is gathered into the state like
// an ordinary block.
TEST(SideExchange, AToolCallEndsTheExchangeUnlessToolsAreAllowed)
{
    SideRun refused(100);
    refused.deliver(stream_event_block_start(StreamBlockKind::ToolUse, 1, side_raw("c1"), side_raw("bad \xFF name")));
    EXPECT_EQ(refused.step.tool_attempt, "a tool");
    EXPECT_TRUE(refused.abort);
    refused.deliver(stream_event_text(StreamEventType::TextDelta, 0, side_raw("late")));
    EXPECT_TRUE(refused.step.answer.empty()) << "text after the attempt is ignored";

    SideRun named(100);
    named.deliver(stream_event_block_start(StreamBlockKind::ToolUse, 1, side_raw("c1"), side_raw("grep")));
    EXPECT_EQ(named.step.tool_attempt, "grep");

    SideRun allowed(100, true);
    allowed.deliver(stream_event_block_start(StreamBlockKind::ToolUse, 1, side_raw("c1"), side_raw("grep")));
    allowed.deliver(stream_event_text(StreamEventType::InputJsonDelta, 1, side_raw("{}")));
    EXPECT_FALSE(allowed.step.tool_attempt);
    EXPECT_FALSE(allowed.abort);
    ASSERT_EQ(allowed.state.blocks.size(), 1u);
    EXPECT_EQ(allowed.state.blocks[0].name, "grep");
    EXPECT_EQ(allowed.state.blocks[0].text, "{}");
}

TEST(SideExchange, ThinkingIsNoticedOnceAndNeverShown)
{
    SideRun run(100);
    run.deliver(stream_event_text(StreamEventType::ThinkingDelta, 0, side_raw("let me")));
    run.deliver(stream_event_text(StreamEventType::ThinkingDelta, 0, side_raw(" see")));
    run.deliver(stream_event_text(StreamEventType::TextDelta, 1, side_raw("Yes.")));
    EXPECT_EQ(run.seen, (std::vector<std::string>{"thinking", "text [Yes.]"}));
    EXPECT_EQ(run.step.answer, "Yes.");
}

TEST(SideExchange, TheAnswerIsCutAtItsCapOnACharacterBoundary)
{
    // Nine digits leave room for one byte, but the next character needs two, so the cut falls at 9
    // rather than 10. The answer still counts as done with a byte to spare, and the "x" that would
    // have fitted is not taken.
    SideRun run(10);
    // Bytes 10 and 11 form one two-byte character.
    run.deliver(stream_event_text(StreamEventType::TextDelta, 0, side_raw("123456789\xC3\xA9x")));
    EXPECT_EQ(run.step.answer, "123456789");
    EXPECT_EQ(run.seen, (std::vector<std::string>{"text [123456789]"}));
    EXPECT_TRUE(run.step.done);
    EXPECT_TRUE(run.abort);

    SideRun full(3);
    side_answer_append(full.step, "ab\xE2\x82\xAC");
    EXPECT_EQ(full.step.answer, "ab") << "room for 3 bytes, the third starts a 3-byte character";
    EXPECT_TRUE(full.step.done);
    // A cap of 2 cannot take even the first character, which has three bytes. The listener is
    // called all the same, so it learns of the end.
    SideRun none(2);
    side_answer_append(none.step, "\xE2\x82\xAC");
    EXPECT_EQ(none.seen, (std::vector<std::string>{"text []"})) << "nothing fits: an empty piece ends the answer";
    EXPECT_TRUE(none.abort);

    SideRun exact(4);
    exact.deliver(stream_event_text(StreamEventType::TextDelta, 0, side_raw("abcd")));
    EXPECT_TRUE(exact.step.done) << "an answer that reaches its cap is complete";
    EXPECT_EQ(exact.step.answer, "abcd");
}

TEST(SideExchange, TheQuestionIsWrappedTrimmed)
{
    const std::string wrapped = side_question_wrap("\n\n  why is the build red?\n\n");
    // The length is pinned because the checks below split the result there: the block with its
    // closing tag comes first and the trimmed question follows outside the tag. Editing the
    // block's text means changing 519 in each place.
    EXPECT_EQ(SIDE_QUESTION_BLOCK.size(), 519u);
    EXPECT_TRUE(wrapped.starts_with("<btw>\nA side question from the person"));
    EXPECT_EQ(wrapped.substr(519), "why is the build red?");
    EXPECT_TRUE(wrapped.substr(0, 519).ends_with("</btw>\n\n"));
}

// Runs the session's side sink, by raw chunks that the sink decodes in its Gemini dialect or by
// events already decoded. `seen` records the number of the delta's kind, a colon and its text, so
// renumbering the kinds breaks the expected strings. `sink` refers to `counter` and `state`, which
// have to come before it.
struct RequestRun {
    SideTextCounter counter;
    TurnStreamState state;
    std::vector<std::string> seen;
    SideRequestSink sink{counter, state,
                         {&seen,
                          [](void* context, const TurnDelta& d) {
                              static_cast<std::vector<std::string>*>(context)->push_back(
                                  std::to_string(static_cast<uint64_t>(d.kind)) + ":" + std::string(d.text));
                          }},
                         WireDialect::GeminiGenerateContent};
    StreamDecodeState decode;

    void chunk(std::string_view bytes) { side_request_stream_sink(sink, stream_chunk_raw(decode, bytes)); }
    void event(const StreamEvent& e) { side_request_stream_sink(sink, stream_chunk_event(e)); }
};

TEST(SideRequestSink, TheChunkThatPassesTheCapIsAppliedWholeAndLaterOnesOnlyForTheirEnd)
{
    RequestRun run;
    // Two bytes below the cap, so that the second part of the same chunk crosses it: the 5 bytes
    // of "after" bring the total to the cap plus 3. The cap is looked at per chunk, so both parts
    // are kept. In the next chunk "late" is dropped, while the finish reason and the token counts
    // still reach the state.
    const std::string big(SIDE_REQUEST_TEXT_CAP - 2, 'a');
    run.chunk(R"({"candidates":[{"content":{"parts":[{"text":")" + big + R"("},{"text":"after"}]}}]})");
    EXPECT_TRUE(run.counter.over_cap);
    EXPECT_EQ(run.counter.total, SIDE_REQUEST_TEXT_CAP + 3);
    ASSERT_EQ(run.state.blocks.size(), 1u);
    EXPECT_EQ(run.state.blocks[0].text, big + "after");
    run.chunk(R"({"candidates":[{"content":{"parts":[{"text":"late"}]},"finishReason":"STOP"}],)"
              R"("usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})");
    EXPECT_EQ(run.state.blocks[0].text, big + "after");
    EXPECT_EQ(run.state.stop_reason, static_cast<uint8_t>(StopReason::EndTurn));
    EXPECT_EQ(run.state.usage.input, 4u);
    EXPECT_EQ(run.seen.front(), "3:" + big);
    EXPECT_EQ(run.seen.at(1), "3:after");
    EXPECT_EQ(run.seen.at(2), "2:");
    EXPECT_EQ(run.seen.size(), 3u);
}

TEST(SideRequestSink, ADecodedEventSeesTheCapAsItStandsNow)
{
    RequestRun run;
    // Exactly at the cap is not yet over it: "x" is still applied and sets `over_cap`, and "y" is
    // the first to be dropped. The message delta passes regardless, or the request would end
    // without a stop reason.
    run.counter.total = SIDE_REQUEST_TEXT_CAP;
    run.event(stream_event_text(StreamEventType::TextDelta, 0, side_raw("x")));
    EXPECT_TRUE(run.counter.over_cap);
    run.event(stream_event_text(StreamEventType::TextDelta, 0, side_raw("y")));
    run.event(stream_event_message_delta(static_cast<uint8_t>(StopReason::EndTurn), Usage{}));
    ASSERT_EQ(run.state.blocks.size(), 1u);
    EXPECT_EQ(run.state.blocks[0].text, "x") << "the event that crossed the cap arrived below it";
    EXPECT_EQ(run.state.stop_reason, static_cast<uint8_t>(StopReason::EndTurn));
}

TEST(SideRequestSink, ThinkingIsDropped)
{
    RequestRun run;
    run.event(stream_event_text(StreamEventType::ThinkingDelta, 0, side_raw("hmm")));
    run.event(stream_event_text(StreamEventType::SignatureDelta, 0, side_raw("sig")));
    run.event(stream_event_raw_block(StreamBlockKind::Raw, 1, side_raw(R"({"thought":true,"text":"private"})")));
    run.event(stream_event_raw_block(StreamBlockKind::Raw, 2, side_raw(R"({"type":"reasoning","text":"private"})")));
    // Kept in spite of its `thought` member, because the type comes first and has already settled
    // that this is no thought.
    run.event(stream_event_raw_block(StreamBlockKind::Raw, 3, side_raw(R"({"type":"web_search","thought":true,"text":"kept"})")));
    EXPECT_TRUE(run.seen.empty());
    ASSERT_EQ(run.state.blocks.size(), 1u);
    EXPECT_EQ(run.state.blocks[0].index, 3u);
    EXPECT_EQ(run.state.blocks[0].text, "kept");
}

TEST(SideRequestSink, ARepeatingAnswerIsStopped)
{
    RequestRun run;
    // The joined pieces repeat every 46 bytes, and 200 of them make 9,200 bytes. That is far below
    // the 4 MiB cap, so a stop can only come from the repetition check. The loop has to end at the
    // stop, as the count of records taken afterwards must not grow any more.
    for (size_t i = 0; i < 200 && !run.state.stopped; ++i)
        run.event(stream_event_text(StreamEventType::TextDelta, 0, side_raw("again and again and again and again and again ")));
    ASSERT_TRUE(run.state.stopped);
    const size_t seen = run.seen.size();
    run.event(stream_event_text(StreamEventType::TextDelta, 0, side_raw("again")));
    EXPECT_EQ(run.seen.size(), seen);
}

TEST(ThoughtItems, MembersAreScannedInOrder)
{
    // The first member that decides wins. A type settles the matter either way, so "message" hides
    // the `thought` after it. A `thought` of true settles it as well, but false does not, and the
    // scan goes on to find "reasoning". The string "true" is not the JSON value true, and an array
    // or empty input is no thought.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"thought":true,"text":"x"})", true},
        {R"({"text":"x","thought":true})", true},
        {R"({"type":"reasoning","summary":[]})", true},
        {R"({"type":"message","thought":true})", false},
        {R"({"thought":false,"type":"reasoning"})", true},
        {R"({"thought":"true"})", false},
        {R"({"text":"x"})", false},
        {R"(["thought"])", false},
        {"", false},
    };
    for (const auto& [json_text, expected] : cases)
        EXPECT_EQ(json_item_is_thought(json_text), expected) << json_text;
}

} // namespace
} // namespace quarnel::ai
