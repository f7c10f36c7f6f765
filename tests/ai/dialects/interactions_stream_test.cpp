/*
 * Feeds recorded payloads of a Gemini Interactions stream to the decoder and compares the
 * resulting events, written as text lines. Small builders put together the JSON of one event each,
 * and two tables hold whole streams: those that decode and those that must stop with an error. The
 * decoder keeps its progress in a state object passed to each call, so payloads have to be fed in
 * order, from creation through steps that start, grow and stop, to completion. The last two tests
 * look at what text lines do not show: the exact start event and the id offered after completion.
 */
#include "ai/dialects/interactions_stream.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using InteractionsEvents = std::vector<std::string>;

// Opens most streams below. Its id "int-1" is also the default of completed(), since a completion
// naming another id is an error.
const std::string CREATED =
    R"({"event_type":"interaction.created","interaction":{"id":"int-1","model":"gemini-3","status":"in_progress"}})";
// Not JSON, unlike the other payloads. It gives no event and is still accepted after completion,
// where a status update is not.
const std::string DONE = "[DONE]";
// Gives no event while the answer runs, but makes the stream fail once the interaction has
// completed.
const std::string STATUS_UPDATE = R"({"event_type":"interaction.status_update","interaction":{"status":"in_progress"}})";

// The step is pasted in as raw JSON, so a case can pass "null" or a malformed step. The index is
// 64 bits wide so that cases can send -1 and 4294967296, one above the largest 32-bit value; the
// decoder treats both as a missing index.
std::string start(int64_t index, const std::string& step)
{
    return R"({"event_type":"step.start","index":)" + std::to_string(index) + R"(,"step":)" + step + "}";
}
std::string delta(int64_t index, const std::string& body)
{
    return R"({"event_type":"step.delta","index":)" + std::to_string(index) + R"(,"delta":)" + body + "}";
}
// An empty usage leaves the member out, which is valid. Passing the text "null" writes a null
// member, which the decoder rejects before it sends the BlockStop.
std::string stop(int64_t index, const std::string& usage = "")
{
    return R"({"event_type":"step.stop","index":)" + std::to_string(index) + (usage.empty() ? "" : ",\"usage\":" + usage)
           + "}";
}
std::string completed(const std::string& status, const std::string& usage = "", const std::string& id = "int-1")
{
    return R"({"event_type":"interaction.completed","interaction":{"id":")" + id + R"(","status":")" + status + "\""
           + (usage.empty() ? "" : ",\"usage\":" + usage) + "}}";
}

// Carries text from the start, so this one payload gives both a BlockStart and a TextDelta with
// "Hi".
const std::string TEXT_STEP = R"({"type":"model_output","content":[{"type":"text","text":"Hi"}]})";
// The empty arguments object counts as nothing given yet, so argument deltas may follow. After a
// start with {"a":1} the same deltas are an error.
const std::string CALL_STEP = R"({"type":"function_call","id":"call-1","name":"read_file","arguments":{}})";

// For malformed JSON, missing or wrongly typed members, and events out of order.
const std::string INVALID = "StreamError [gemini_interactions] [Invalid Gemini Interactions stream.]";
// For well-formed payloads whose event, step, content or status word is not handled. A missing
// event type or status counts as such a word too.
const std::string UNSUPPORTED = "StreamError [gemini_interactions] [Unsupported Gemini Interactions status or step.]";
// For failures told by the provider: an error event, a failed or cancelled status, or an
// incomplete status when the answer holds a call.
const std::string FAILED = "StreamError [gemini_interactions] [Gemini Interactions reported a stream failure.]";

// Keeps feeding payloads after a failure on purpose, so that a case can show that nothing follows
// the error. The caller owns the state and can inspect it afterwards.
InteractionsEvents interactions_decode(InteractionsStreamState& state, const std::vector<std::string>& payloads)
{
    test::EventLines lines;
    for (const std::string& payload : payloads)
        gemini_interactions_event_decode(state, payload, stream_event_sink(lines));
    return lines.lines;
}

struct InteractionsCase {
    const char* what;
    std::vector<std::string> payloads;
    // The full list in order, including events sent before a failure, since those cannot be taken
    // back.
    InteractionsEvents events;
};

// Output tokens include thought tokens: 5 + 3 gives out=8, with reasoning=3 shown beside it. Call
// arguments and their BlockStop are held back until completion, so in the second case both calls
// start before either gets its arguments; the pieces are joined first, and a call without any gets
// {}. In the last case the stop's input count of 7 replaces the 4 from creation, and the negative
// output count does not appear. One case ends without completion, and this alone is not an error.
const InteractionsCase ANSWERS[] = {
    {"a text answer, with status updates and the end marker ignored",
     {CREATED, STATUS_UPDATE, start(0, TEXT_STEP), delta(0, R"({"type":"text","text":" there\n"})"), stop(0),
      completed("completed", R"({"total_input_tokens":10,"total_output_tokens":5,"total_thought_tokens":3,"total_cached_tokens":2})"),
      DONE},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", R"(TextDelta 0 [ there\n])", "BlockStop 0",
      "MessageDelta end_turn in=10 out=8 reasoning=3 cr=2"}},
    {"a function call's argument pieces are joined and shown only at the end",
     {CREATED, start(0, R"({"type":"thought","summary":[{"type":"text","text":"plan"}],"signature":"c2ln"})"), stop(0),
      start(2, CALL_STEP), delta(2, R"({"type":"arguments_delta","arguments":"{\"path\":"})"),
      delta(2, R"({"type":"arguments_delta","arguments":" \"a\\\"b\u00e9\"}"})"), stop(2),
      start(3, R"({"type":"function_call","id":"call-2","name":"ls","arguments":{"dir":"."}})"), stop(3),
      completed("requires_action")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", "ThinkingDelta 0 [plan]", "SignatureDelta 0 [c2ln]",
      "BlockStop 0", "BlockStart ToolUse 2 [call-1] [read_file]", "BlockStart ToolUse 3 [call-2] [ls]",
      "InputJsonDelta 2 [{\"path\": \"a\\\"b\xC3\xA9\"}]", "BlockStop 2", R"(InputJsonDelta 3 [{"dir":"."}])", "BlockStop 3",
      "MessageDelta tool_use"}},
    {"a call started without arguments gets an empty object",
     {CREATED, start(1, R"({"type":"function_call","id":"c","name":"f"})"), stop(1), completed("requires_action")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 1 [c] [f]", "InputJsonDelta 1 [{}]", "BlockStop 1",
      "MessageDelta tool_use"}},
    {"an escaped call id and name reach the event decoded",
     {CREATED, start(0, R"({"type":"function_call","id":"c\u0031","name":"r\u00e9ad"})")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [c1] [r\xC3\xA9" "ad]"}},
    {"thought summaries and one signature by delta",
     {CREATED, start(0, R"({"type":"thought"})"),
      delta(0, R"({"type":"thought_summary","content":{"type":"text","text":"a"}})"),
      delta(0, R"({"type":"thought_signature","signature":"s1"})"), stop(0), start(1, R"({"type":"model_output"})"),
      stop(1), completed("completed")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", "ThinkingDelta 0 [a]", "SignatureDelta 0 [s1]",
      "BlockStop 0", "BlockStart Text 1 [] []", "BlockStop 1", "MessageDelta end_turn"}},
    {"the completing id is compared decoded",
     {CREATED, completed("completed", "", "int\\u002d1")},
     {"MessageStart [gemini-3]", "MessageDelta end_turn"}},
    {"usage from the last step stop is the answer's when completion reports none",
     {R"({"event_type":"interaction.created","interaction":{"id":"x","usage":{"total_input_tokens":4}}})", start(0, TEXT_STEP),
      stop(0, R"({"total_input_tokens":7,"total_output_tokens":-3,"extra":[1]})"), completed("completed", "", "x")},
     {"MessageStart []", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", "BlockStop 0", "MessageDelta end_turn in=7"}},
};

// A fresh state for each case is needed, because indexes, ids and failure carry over from one
// payload to the next.
TEST(InteractionsStreamDecode, RecordedAnswersGiveTheirEvents)
{
    for (const InteractionsCase& c : ANSWERS) {
        InteractionsStreamState state;
        EXPECT_EQ(interactions_decode(state, c.payloads), c.events) << c.what;
        // Read after the decoding above, since a failure is recorded in the state as well as sent
        // as an event.
        EXPECT_FALSE(state.failed) << c.what;
    }
}

// Text and thought blocks are sent as they are read, so a bad second content item still leaves the
// BlockStart and first TextDelta before the error. Calls are stricter: a missing name or
// non-object arguments fail before the BlockStart, and two calls sharing an id fail before the
// arguments of either are sent. Step indexes must rise, so index 1 cannot follow index 1 even
// after its stop. A thought takes one signature, whether from its start or a delta. The status
// must agree with the content: requires_action needs a call, and completed must not have one.
const InteractionsCase BROKEN[] = {
    {"an empty payload", {""}, {INVALID}},
    {"blanks only", {" \n"}, {INVALID}},
    {"text after the closing brace", {CREATED + " x"}, {INVALID}},
    {"not an object", {"[1]"}, {INVALID}},
    {"an event type that is not a string", {R"({"event_type":5})"}, {INVALID}},
    {"an index that is a fraction", {R"({"event_type":"interaction.status_update","index":1.5})"}, {INVALID}},
    {"a missing event type", {R"({"index":0})"}, {UNSUPPORTED}},
    {"an unknown event type", {CREATED, R"({"event_type":"step.pause","index":0})"}, {"MessageStart [gemini-3]", UNSUPPORTED}},
    {"a provider error", {CREATED, R"({"event_type":"error","error":{"message":"boom"}})"}, {"MessageStart [gemini-3]", FAILED}},
    {"a second creation", {CREATED, CREATED}, {"MessageStart [gemini-3]", INVALID}},
    {"a creation without id", {R"({"event_type":"interaction.created","interaction":{"model":"m"}})"}, {INVALID}},
    {"a creation with an empty id", {R"({"event_type":"interaction.created","interaction":{"id":""}})"}, {INVALID}},
    {"a creation with a lone surrogate in its id",
     {R"({"event_type":"interaction.created","interaction":{"id":"a\ud800"}})"}, {INVALID}},
    {"a creation with invalid UTF-8 in its id",
     {"{\"event_type\":\"interaction.created\",\"interaction\":{\"id\":\"a\xFF\"}}"}, {INVALID}},
    {"a creation without interaction", {R"({"event_type":"interaction.created"})"}, {INVALID}},
    {"a creation with null usage",
     {R"({"event_type":"interaction.created","interaction":{"id":"x","usage":null}})"}, {INVALID}},
    {"a step before creation", {start(0, TEXT_STEP)}, {INVALID}},
    {"an index of -1 counts as missing", {CREATED, start(-1, TEXT_STEP)}, {"MessageStart [gemini-3]", INVALID}},
    {"an index above 32 bits counts as missing", {CREATED, start(4294967296, TEXT_STEP)}, {"MessageStart [gemini-3]", INVALID}},
    {"a later index member replaces an earlier one",
     {CREATED, R"({"event_type":"step.start","index":0,"index":-1,"step":{"type":"model_output"}})"},
     {"MessageStart [gemini-3]", INVALID}},
    {"a step whose index is not above the previous one",
     {CREATED, start(1, TEXT_STEP), stop(1), start(1, TEXT_STEP)},
     {"MessageStart [gemini-3]", "BlockStart Text 1 [] []", "TextDelta 1 [Hi]", "BlockStop 1", INVALID}},
    {"an unknown step type", {CREATED, start(0, R"({"type":"code_execution"})")}, {"MessageStart [gemini-3]", UNSUPPORTED}},
    {"a step that is not an object", {CREATED, start(0, "null")}, {"MessageStart [gemini-3]", INVALID}},
    {"a content item of another type after a text item",
     {CREATED, start(0, R"({"type":"model_output","content":[{"type":"text","text":"a"},{"type":"image","data":"x"}]})")},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", "TextDelta 0 [a]", UNSUPPORTED}},
    {"a content list that is not an array",
     {CREATED, start(0, R"({"type":"model_output","content":{"type":"text"}})")},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", INVALID}},
    {"a content element that is not an object",
     {CREATED, start(0, R"({"type":"thought","summary":["x"]})")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", INVALID}},
    {"a call without name", {CREATED, start(0, R"({"type":"function_call","id":"c"})")}, {"MessageStart [gemini-3]", INVALID}},
    {"a call whose arguments are no object",
     {CREATED, start(0, R"({"type":"function_call","id":"c","name":"f","arguments":[1]})")},
     {"MessageStart [gemini-3]", INVALID}},
    {"argument pieces after non-empty starting arguments",
     {CREATED, start(0, R"({"type":"function_call","id":"c","name":"f","arguments":{"a":1}})"),
      delta(0, R"({"type":"arguments_delta","arguments":"{}"})")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [c] [f]", INVALID}},
    {"an argument piece that is not a string",
     {CREATED, start(0, CALL_STEP), delta(0, R"({"type":"arguments_delta","arguments":{}})")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [call-1] [read_file]", INVALID}},
    {"an argument piece with a lone surrogate",
     {CREATED, start(0, CALL_STEP), delta(0, R"({"type":"arguments_delta","arguments":"\udc00"})")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [call-1] [read_file]", INVALID}},
    {"argument pieces that never form an object",
     {CREATED, start(0, CALL_STEP), delta(0, R"({"type":"arguments_delta","arguments":"{\"a\":"})"), stop(0),
      completed("requires_action")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [call-1] [read_file]", INVALID}},
    {"two calls with one id",
     {CREATED, start(0, CALL_STEP), stop(0), start(1, CALL_STEP), stop(1), completed("requires_action")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [call-1] [read_file]", "BlockStart ToolUse 1 [call-1] [read_file]",
      INVALID}},
    {"a delta of the wrong type for its step",
     {CREATED, start(0, TEXT_STEP), delta(0, R"({"type":"thought_summary","content":{"type":"text","text":"a"}})")},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", UNSUPPORTED}},
    {"a thought summary without content",
     {CREATED, start(0, R"({"type":"thought"})"), delta(0, R"({"type":"thought_summary"})")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", INVALID}},
    {"a thought summary of another content type",
     {CREATED, start(0, R"({"type":"thought"})"), delta(0, R"({"type":"thought_summary","content":{"type":"image"}})")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", UNSUPPORTED}},
    {"a second signature by delta",
     {CREATED, start(0, R"({"type":"thought"})"), delta(0, R"({"type":"thought_signature","signature":"a"})"),
      delta(0, R"({"type":"thought_signature","signature":"b"})")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", "SignatureDelta 0 [a]", INVALID}},
    {"a signature delta after the one given at the start",
     {CREATED, start(0, R"({"type":"thought","signature":"a"})"), delta(0, R"({"type":"thought_signature","signature":"b"})")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", "SignatureDelta 0 [a]", INVALID}},
    {"an empty signature delta",
     {CREATED, start(0, R"({"type":"thought"})"), delta(0, R"({"type":"thought_signature","signature":""})")},
     {"MessageStart [gemini-3]", "BlockStart Thinking 0 [] []", INVALID}},
    {"a delta for a step that never started", {CREATED, delta(3, R"({"type":"text","text":"a"})")},
     {"MessageStart [gemini-3]", INVALID}},
    {"a delta after its step stopped",
     {CREATED, start(0, TEXT_STEP), stop(0), delta(0, R"({"type":"text","text":"a"})")},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", "BlockStop 0", INVALID}},
    {"a step stopped twice", {CREATED, start(0, TEXT_STEP), stop(0), stop(0)},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", "BlockStop 0", INVALID}},
    {"a stop with null usage", {CREATED, start(0, TEXT_STEP), stop(0, "null")},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", INVALID}},
    {"completion while a step runs", {CREATED, start(0, TEXT_STEP), completed("completed")},
     {"MessageStart [gemini-3]", "BlockStart Text 0 [] []", "TextDelta 0 [Hi]", INVALID}},
    {"completion of another interaction", {CREATED, completed("completed", "", "int-2")}, {"MessageStart [gemini-3]", INVALID}},
    {"completion before creation", {completed("completed")}, {INVALID}},
    {"status completed with a call",
     {CREATED, start(0, CALL_STEP), stop(0), completed("completed")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [call-1] [read_file]", INVALID}},
    {"status requires_action without a call", {CREATED, completed("requires_action")}, {"MessageStart [gemini-3]", INVALID}},
    {"status incomplete with a call",
     {CREATED, start(0, CALL_STEP), stop(0), completed("incomplete")},
     {"MessageStart [gemini-3]", "BlockStart ToolUse 0 [call-1] [read_file]", FAILED}},
    {"status failed", {CREATED, completed("failed")}, {"MessageStart [gemini-3]", FAILED}},
    {"status cancelled", {CREATED, completed("cancelled")}, {"MessageStart [gemini-3]", FAILED}},
    {"an unknown status", {CREATED, completed("paused")}, {"MessageStart [gemini-3]", UNSUPPORTED}},
    {"a missing status",
     {CREATED, R"({"event_type":"interaction.completed","interaction":{"id":"int-1"}})"},
     {"MessageStart [gemini-3]", UNSUPPORTED}},
    {"completion with malformed usage", {CREATED, completed("completed", R"({"total_input_tokens":"1"})")},
     {"MessageStart [gemini-3]", INVALID}},
    {"any event after completion, the end marker excepted",
     {CREATED, completed("completed"), DONE, STATUS_UPDATE},
     {"MessageStart [gemini-3]", "MessageDelta end_turn", INVALID}},
    {"nothing after a failure, not even a valid payload",
     {"{", CREATED, start(0, TEXT_STEP), "also broken"},
     {INVALID}},
};

// Since the whole event list is compared, a second error or a late event after the first error
// would fail the case too. The last row feeds valid and broken payloads after the failure to show
// this.
TEST(InteractionsStreamDecode, BrokenStreamsEndWithOneError)
{
    for (const InteractionsCase& c : BROKEN) {
        InteractionsStreamState state;
        EXPECT_EQ(interactions_decode(state, c.payloads), c.events) << c.what;
        // The flag has to stay set after further payloads, because it is what keeps the decoder
        // silent for the rest of the stream.
        EXPECT_TRUE(state.failed) << c.what;
    }
}

// Compares the event itself instead of its text line, so the model's escaping flag and the
// separate usage fields are checked as well.
TEST(InteractionsStreamDecode, MessageStartCarriesTheCreationUsage)
{
    InteractionsStreamState state;
    std::vector<StreamEvent> events;
    // Collects copies of the events, so that they can be examined after the decoder returns.
    auto keep = [&](const StreamEvent& e) { events.push_back(e); };
    gemini_interactions_event_decode(
        state,
        R"({"event_type":"interaction.created","interaction":{"id":"x","model":"m\"1","usage":{"total_input_tokens":9,"total_thought_tokens":2,"total_output_tokens":1,"total_input_tokens":11}}})",
        stream_event_sink(keep));
    // Must stop the test when it fails, because the next line reads element 0.
    ASSERT_EQ(events.size(), 1u);
    // The model is handed on with its JSON escape still in place, m\"1, and marked by the true
    // beside it. The input count appears twice, 9 then 11, and the later one wins. Output is 1 + 2
    // thought tokens = 3, with reasoning 2 also kept on its own.
    EXPECT_EQ(events[0], stream_event_message_start({"m\\\"1", true}, Usage{.input = 11, .output = 3, .reasoning = 2}));
}

// Follows one stream through its stages. The id is stored at creation, but it is offered only
// while the answer counts as completed, and it is withdrawn if the stream fails later.
TEST(InteractionsStreamDecode, CompletedIdOnlyForACompletedAnswer)
{
    InteractionsStreamState state;
    test::EventLines lines;
    auto feed = [&](const std::string& payload) { gemini_interactions_event_decode(state, payload, stream_event_sink(lines)); };
    EXPECT_EQ(interactions_completed_id(state), std::nullopt);
    feed(R"({"event_type":"interaction.created","interaction":{"id":"v1_\u00e9\/x"}})");
    EXPECT_EQ(state.interaction_id, "v1_\xC3\xA9/x");
    EXPECT_EQ(interactions_completed_id(state), std::nullopt);
    // Sends the same id as raw UTF-8 with an unescaped slash. It matches because the comparison is
    // made on decoded text, not on the payload's spelling.
    feed(completed("completed", "", "v1_\xC3\xA9/x"));
    EXPECT_EQ(interactions_completed_id(state), std::optional<std::string>("v1_\xC3\xA9/x"));
    feed(STATUS_UPDATE); // out of order after completion: the answer failed after all
    EXPECT_EQ(interactions_completed_id(state), std::nullopt);

    // Needs its own state, since the first one has failed and would ignore a new creation.
    InteractionsStreamState failed;
    for (const std::string& payload : {CREATED, completed("failed")})
        gemini_interactions_event_decode(failed, payload, stream_event_sink(lines));
    // The creation did supply an id, but a completion event with status "failed" does not make it
    // available.
    EXPECT_EQ(interactions_completed_id(failed), std::nullopt);
}

} // namespace
} // namespace quarnel::ai
