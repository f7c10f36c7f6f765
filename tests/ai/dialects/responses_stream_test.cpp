/*
 * Checks how the stream decoder turns a sequence of Responses API events into the program's own
 * stream events. Each row feeds its events in order through one decoder state into a sink that
 * prints what it receives, and the printed lines are compared as a list, so order and absence
 * count as much as content. The state carries what later events depend on: tool calls seen,
 * arguments already streamed, summary parts, incompleteness and the number of searches. Two
 * further tests reach the completion step and the index set directly.
 */
#include "ai/dialects/responses_stream.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using ResponsesEvents = std::vector<std::string>;

// Lines as the shared printer gives them, with the web search count that it leaves out.
struct Lines {
    ResponsesEvents lines;
    // Being callable with an event lets the object serve as the decoder's sink. One input event
    // may call it several times or not at all.
    void operator()(const StreamEvent& e)
    {
        std::string line = test::stream_event_text(e);
        // Only a non-zero count changes the line, so rows without searches show the shared
        // printer's output untouched.
        if (e.type == StreamEventType::MessageDelta && e.usage.web_search_requests != 0) {
            // The shared printer marks a usage it cannot show in full with " unexpected".
            // Everything from that mark on is replaced by the count. The mark has to be there,
            // because erase throws when find returns npos.
            line.erase(line.find(" unexpected"));
            line += " ws=" + std::to_string(e.usage.web_search_requests);
        }
        lines.push_back(line);
    }
};

// The state belongs to the caller and is changed by each event, so the events must be passed in
// stream order. Decoding them one by one with new states would lose the tool calls and counts that
// the completion event needs.
ResponsesEvents decode_all(ResponsesDecoderState& state, const std::vector<std::string_view>& events)
{
    Lines lines;
    for (std::string_view data : events)
        responses_stream_event_decode(state, data, stream_event_sink(lines));
    return lines.lines;
}

// One recorded exchange, or a fragment of one. A fragment may start in the middle, for example
// with a finished item that was never announced, and the decoder must cope with that.
struct ResponsesStreamCase {
    const char* what;
    // The views point at string literals, which live as long as the program, so the static table
    // may hold them. The type member may come last and contain escapes, so the decoder cannot
    // count on knowing the event before it has read the other members. An output index of null or
    // -2 is taken as 0, but 1.5 makes the event unreadable.
    std::vector<std::string_view> events;
    // An empty list is a real expectation: unknown types, cut-off JSON and values of the wrong
    // kind must pass in silence, without an error event.
    ResponsesEvents expected;
};

// The stop reason follows a fixed order. A tool call seen earlier gives tool_use even when the
// response is incomplete, then incompleteness gives max_tokens, and otherwise the end is end_turn.
// Incompleteness stays set, so a later "completed" still ends in max_tokens. A finished item's
// arguments are sent only if none were streamed for that index: index 2 gets them from the
// finished item, index 64 does not get them twice. Finished reasoning, search and assistant
// message items are also passed on as raw text before their stop, for later replay.
const ResponsesStreamCase RESPONSES_STREAMS[] = {
    {"a plain text answer",
     {R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","object":"response","status":"in_progress","model":"gpt-5.1-codex","output":[],"usage":null}})",
      R"({"type":"response.in_progress","sequence_number":1,"response":{"id":"resp_1","status":"in_progress"}})",
      R"({"type":"response.output_item.added","sequence_number":2,"output_index":0,"item":{"id":"msg_1","type":"message","status":"in_progress","content":[],"role":"assistant"}})",
      R"({"type":"response.content_part.added","sequence_number":3,"item_id":"msg_1","output_index":0,"content_index":0,"part":{"type":"output_text","annotations":[],"text":""}})",
      R"({"type":"response.output_text.delta","sequence_number":4,"item_id":"msg_1","output_index":0,"content_index":0,"delta":"Hello"})",
      R"({"type":"response.output_text.delta","sequence_number":5,"item_id":"msg_1","output_index":0,"content_index":0,"delta":" world\n"})",
      R"({"type":"response.output_text.done","sequence_number":6,"item_id":"msg_1","output_index":0,"content_index":0,"text":"Hello world\n"})",
      R"({"type":"response.output_item.done","sequence_number":7,"output_index":0,"item":{"id":"msg_1","type":"message","status":"completed","content":[{"type":"output_text","annotations":[],"text":"Hello world\n"}],"role":"assistant"}})",
      R"({"type":"response.completed","sequence_number":8,"response":{"id":"resp_1","status":"completed","model":"gpt-5.1-codex","incomplete_details":null,"usage":{"input_tokens":1200,"input_tokens_details":{"cached_tokens":1024},"output_tokens":9,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":1209}}})"},
     {"MessageStart [gpt-5.1-codex]", "BlockStart Text 0 [] []", "TextDelta 0 [Hello]", R"(TextDelta 0 [ world\n])",
      R"(RawBlock 0 [{"id":"msg_1","type":"message","status":"completed","content":[{"type":"output_text","annotations":[],"text":"Hello world\n"}],"role":"assistant"}])",
      "BlockStop 0", "MessageDelta end_turn in=1200 out=9 cr=1024"}},
    {"reasoning with two summary parts, then a function call with streamed arguments",
     {R"({"type":"response.output_item.added","output_index":0,"item":{"id":"rs_1","type":"reasoning","summary":[]}})",
      R"({"type":"response.reasoning_summary_part.added","output_index":0,"summary_index":0,"part":{"type":"summary_text","text":""}})",
      R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"**Plan**"})",
      R"({"type":"response.reasoning_summary_part.added","output_index":0,"summary_index":1,"part":{"type":"summary_text","text":""}})",
      R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":1,"delta":"Read it"})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"id":"rs_1","type":"reasoning","encrypted_content":"gAAAAB","summary":[{"type":"summary_text","text":"**Plan**"}]}})",
      R"({"type":"response.output_item.added","output_index":1,"item":{"id":"fc_1","type":"function_call","status":"in_progress","arguments":"","call_id":"call_A","name":"Bash"}})",
      R"({"type":"response.function_call_arguments.delta","output_index":1,"item_id":"fc_1","delta":"{\"command\":"})",
      R"({"type":"response.function_call_arguments.delta","output_index":1,"item_id":"fc_1","delta":"\"ls\"}"})",
      R"({"type":"response.function_call_arguments.done","output_index":1,"item_id":"fc_1","arguments":"{\"command\":\"ls\"}"})",
      R"({"type":"response.output_item.done","output_index":1,"item":{"id":"fc_1","type":"function_call","status":"completed","arguments":"{\"command\":\"ls\"}","call_id":"call_A","name":"Bash"}})",
      R"({"type":"response.completed","response":{"status":"completed","usage":{"input_tokens":50,"output_tokens":40,"output_tokens_details":{"reasoning_tokens":30}}}})"},
     {"BlockStart Thinking 0 [] []", "ThinkingDelta 0 [**Plan**]", "ThinkingDelta 0 [\n\n]", "ThinkingDelta 0 [Read it]",
      "SignatureDelta 0 [gAAAAB]",
      R"(RawBlock 0 [{"id":"rs_1","type":"reasoning","encrypted_content":"gAAAAB","summary":[{"type":"summary_text","text":"**Plan**"}]}])",
      "BlockStop 0", "BlockStart ToolUse 1 [call_A] [bash]", R"(InputJsonDelta 1 [{\"command\":])",
      R"(InputJsonDelta 1 [\"ls\"}])", "BlockStop 1",
      "MessageDelta tool_use in=50 out=40 reasoning=30 reasoning_reported"}},
    {"summary parts of different items are not separated",
     {R"({"type":"response.reasoning_summary_part.added","output_index":0})",
      R"({"type":"response.reasoning_summary_part.added","output_index":1})",
      R"({"type":"response.reasoning_summary_part.added","output_index":65})",
      R"({"type":"response.reasoning_summary_part.added","output_index":65})"},
     {"ThinkingDelta 65 [\n\n]"}},
    {"arguments that come only with the finished item are delivered once",
     {R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","call_id":"c2","name":"read"}})",
      R"({"type":"response.output_item.done","output_index":2,"item":{"type":"function_call","call_id":"c2","name":"read","arguments":"{\"path\":\"a\"}"}})"},
     {"BlockStart ToolUse 2 [c2] [read]", R"(InputJsonDelta 2 [{\"path\":\"a\"}])", "BlockStop 2"}},
    {"streamed arguments at index 64 or above are not repeated by the finished item",
     {R"({"type":"response.output_item.added","output_index":64,"item":{"type":"custom_tool_call","call_id":"c64","name":"apply_patch"}})",
      R"({"type":"response.function_call_arguments.delta","output_index":64,"delta":"{}"})",
      R"({"type":"response.output_item.done","output_index":64,"item":{"type":"custom_tool_call","call_id":"c64","name":"apply_patch","arguments":"{}"}})",
      R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","call_id":"c0","name":"x"}})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"type":"function_call","call_id":"c0","name":"x","arguments":"[0]"}})"},
     {"BlockStart ToolUse 64 [c64] [apply_patch]", "InputJsonDelta 64 [{}]", "BlockStop 64",
      "BlockStart ToolUse 0 [c0] [x]", "InputJsonDelta 0 [[0]]", "BlockStop 0"}},
    {"a tool call makes the end a tool use even when the response is incomplete",
     {R"({"type":"response.output_item.added","output_index":0,"item":{"type":"local_shell_call","call_id":"s"}})",
      R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}})"},
     {"BlockStart ToolUse 0 [s] []", "MessageDelta tool_use"}},
    {"an incomplete status without tool calls ends at the token limit",
     {R"({"type":"response.incomplete","response":{"status":"incomplete","usage":{"input_tokens":3,"output_tokens":null}}})"},
     {"MessageDelta max_tokens in=3"}},
    {"incomplete details mark the answer incomplete",
     {R"({"type":"response.completed","response":{"incomplete_details":{"reason":"max_output_tokens"}}})"},
     {"MessageDelta max_tokens"}},
    {"null incomplete details do not",
     {R"({"type":"response.completed","response":{"status":"completed","incomplete_details":null,"usage":null}})"},
     {"MessageDelta end_turn"}},
    {"incompleteness is sticky across completions",
     {R"({"type":"response.incomplete","response":{"status":"incomplete"}})",
      R"({"type":"response.completed","response":{"status":"completed"}})"},
     {"MessageDelta max_tokens", "MessageDelta max_tokens"}},
    {"finished web search calls are counted and the larger count is reported",
     {R"({"type":"response.output_item.added","output_index":0,"item":{"id":"ws_1","type":"web_search_call","status":"in_progress"}})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","query":"q"}}})",
      R"({"type":"response.output_item.done","output_index":1,"item":{"id":"ws_2","type":"web_search_call","status":"completed"}})",
      R"({"type":"response.completed","response":{"usage":{"input_tokens":1,"output_tokens":2,"server_side_tool_usage":{"web_search_calls":1}}}})"},
     {"BlockStart Raw 0 [] []", "MessageDelta none ws=1",
      R"(RawBlock 0 [{"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","query":"q"}}])",
      "BlockStop 0", "MessageDelta none ws=2", R"(RawBlock 1 [{"id":"ws_2","type":"web_search_call","status":"completed"}])",
      "BlockStop 1", "MessageDelta end_turn in=1 out=2 ws=2"}},
    {"a failed response gives its error, then the end",
     {R"({"type":"response.failed","response":{"id":"r","status":"failed","error":{"code":"server_error","message":"The model failed."},"usage":null}})"},
     {"StreamError [server_error] [The model failed.]", "MessageDelta end_turn"}},
    {"a failed response without a response object gives only the end",
     {R"({"type":"response.failed"})"}, {"MessageDelta end_turn"}},
    {"a failed response whose error cannot be read gives nothing",
     {R"({"type":"response.failed","response":{"error":"bad"}})"}, {}},
    {"an error event",
     {R"({"type":"error","code":"rate_limit_exceeded","message":"Rate limit reached","param":null,"sequence_number":3})"},
     {"StreamError [rate_limit_exceeded] [Rate limit reached]"}},
    {"an error event without a code keeps its own type",
     {R"({"type":"error","message":"x"})"}, {"StreamError [error] [x]"}},
    {"a null delta is an empty text",
     {R"({"type":"response.output_text.delta","output_index":0,"delta":null})"}, {"TextDelta 0 []"}},
    {"a user message item finishes with only its stop",
     {R"({"type":"response.output_item.done","output_index":3,"item":{"type":"message","role":"user","content":[]}})"},
     {"BlockStop 3"}},
    {"a message item with a phase is kept whatever its role",
     {R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","phase":"commentary"}})"},
     {R"(RawBlock 0 [{"type":"message","phase":"commentary"}])", "BlockStop 0"}},
    {"an unknown item opens an other block",
     {R"({"type":"response.output_item.added","output_index":4,"item":{"type":"image_generation_call","name":"WebSearch"}})"},
     {"BlockStart Other 4 [] [web_search]"}},
    {"the type may come last and be escaped",
     {R"({"output_index":1,"delta":"a","type":"response.output_text.d\u0065lta"})"}, {"TextDelta 1 [a]"}},
    {"null and negative output indices are 0",
     {R"({"type":"response.output_text.delta","output_index":null,"delta":"n"})",
      R"({"type":"response.output_text.delta","output_index":-2,"delta":"m"})"},
     {"TextDelta 0 [n]", "TextDelta 0 [m]"}},
    {"unreadable or unknown events give nothing",
     {"", "   ", "[1]", R"({"type":"response.output_text.delta","delta":5})",
      R"({"type":"response.output_text.delta","output_index":1.5,"delta":"x"})",
      R"({"type":"response.output_text.delta","delta":"x")", R"({"delta":"x"})",
      R"({"type":"response.output_item.added","output_index":0})",
      R"({"type":"response.output_item.added","output_index":0,"item":{"type":null}})",
      R"({"type":"response.created","response":null})", R"({"type":"response.created","response":{"model":1}})",
      R"({"type":"response.completed","response":{"usage":[]}})",
      R"({"type":"response.completed","response":{"usage":{"input_tokens":1.5}}})",
      R"({"type":"response.queued"})"},
     {}},
    {"a created response without a model",
     {R"({"type":"response.created","response":{"model":null}})", R"({"type":"response.created","response":{}})"},
     {"MessageStart []", "MessageStart []"}},
};

// Some rows depend on counting. The first summary part of an item gives nothing and the next part
// of the same item gives a blank line, so indices 0, 1, 65, 65 produce a single separator, for 65.
// Each finished search reports the running total at once. At the end the larger of that total and
// the server's number is reported, so 2 seen against 1 stated gives ws=2. Cached tokens are not
// taken off the input: 1200 with 1024 cached stays in=1200.
TEST(ResponsesStream, RecordedEventSequencesDecodeToTheseEvents)
{
    for (const ResponsesStreamCase& c : RESPONSES_STREAMS) {
        // A new state for each row is essential, because a tool call or an incomplete response
        // left over from the row before would change this row's stop reason.
        ResponsesDecoderState state;
        // The description is printed on a mismatch, since the rows have no names of their own in
        // the test report.
        EXPECT_EQ(decode_all(state, c.events), c.expected) << c.what;
    }
}

// Calls the completion step with no response object, as happens when a final event lacks one. What
// the state has gathered must still be reported.
TEST(ResponsesStream, CompletionWithoutResponseReportsTheSearchesSeen)
{
    ResponsesDecoderState state;
    // The state is set by hand here, so the result cannot come from decoding earlier events.
    state.web_search_calls_seen = 4;
    // Thinking seen in the stream is enough to mark reasoning as reported, even though no usage
    // with a token count arrives.
    state.thinking_seen = true;
    StreamEvent last;
    // Only the last event is kept, so this test checks what the completion ends with and not how
    // many events it sends.
    auto keep = [&last](const StreamEvent& e) { last = e; };
    responses_completion_read(state, std::nullopt, stream_event_sink(keep));
    // The token counts are left at their defaults, because without a response there is nothing to
    // read them from.
    Usage expected;
    expected.web_search_requests = 4;
    expected.reasoning_reported = true;
    // The comparison covers the whole event, so a stray token count or another stop reason would
    // fail it too. With no tool call and no incompleteness in the state the reason is EndTurn.
    EXPECT_EQ(last, stream_event_message_delta(static_cast<uint8_t>(StopReason::EndTurn), expected));
}

// Guards against large indices being folded onto small ones. If an index were reduced modulo 64,
// both 64 and 128 would become 0, and arguments streamed for one item would suppress those of
// another.
TEST(ResponsesStream, OutputIndexSetsKeepLargeIndicesApart)
{
    OutputIndexSet set;
    // An empty set must deny the values on both sides of the 64 boundary and the largest 32-bit
    // index.
    for (uint32_t i : {0u, 63u, 64u, 128u, 4294967295u})
        EXPECT_FALSE(set.contains(i)) << i;
    // The larger index goes in first and is repeated later, so that the final check can show both
    // ordering and the dropping of duplicates.
    set.insert(128);
    set.insert(64);
    set.insert(128);
    EXPECT_TRUE(set.contains(64));
    EXPECT_TRUE(set.contains(128));
    // Index 0 was never inserted; it would be found if 64 or 128 wrapped round to it.
    EXPECT_FALSE(set.contains(0));
    EXPECT_FALSE(set.contains(65));
    // Indices from 64 up are stored as themselves, in ascending order and once each: inserting
    // 128, 64, 128 leaves 64, 128. Code that searches this list may depend on that order.
    EXPECT_EQ(set.high, (std::vector<uint32_t>{64, 128}));
}

} // namespace
} // namespace quarnel::ai
