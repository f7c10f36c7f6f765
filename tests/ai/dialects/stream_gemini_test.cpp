/*
 * Runs JSON fragments through the Gemini decoders and compares what comes out with literal
 * expectations. Candidate texts go through gemini_decode, which hands one GeminiStreamState and
 * one event sink to gemini_candidates_decode, so block numbers and an open block carry over from
 * one candidate to the next. The table test starts each row with a new state, while the
 * continuation test keeps one state over several calls to see what lasts. Usage metadata and error
 * details are decoded without that state.
 */
#include "ai/dialects/gemini_stream.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using GeminiEvents = std::vector<std::string>;

struct Decoded {
    GeminiEvents events;
    std::vector<std::string> stops; // per candidate: the stop word, "none", or "error"
};

// Decodes the candidates in order with the caller's state, so a block left open by one is closed
// by the next, as in the first row of CASES. A failed candidate adds "error" and the loop goes on;
// events it gave before the failure stay in the list.
Decoded gemini_decode(GeminiStreamState& state, const std::vector<std::string_view>& candidates)
{
    Decoded out;
    test::EventLines lines;
    for (std::string_view candidate : candidates) {
        json::JsonReader reader(candidate);
        const json::JsonResult<uint8_t> stop = gemini_candidates_decode(state, reader, stream_event_sink(lines));
        out.stops.push_back(!stop ? "error"
                                  : *stop == STOP_REASON_NONE ? "none"
                                                              : std::string(stop_reason_word(static_cast<StopReason>(*stop))));
    }
    out.events = lines.lines;
    return out;
}

// One decoder run: the events are those of all candidates together, the stops one for each
// candidate.
struct GeminiStreamCase {
    const char* what;
    std::vector<std::string_view> candidates;
    GeminiEvents events;
    std::vector<std::string> stops;
};

// Thinking uses block 0 and text starts in block 1; calls and parts kept whole take numbers from 2
// up. After a function call text returns to block 1, but after a raw block 2 it opens block 3. A
// second groundingMetadata reuses block 2 without another BlockStop, and an empty or null one
// gives no event. Finish reasons match by exact case, so "stop" becomes "other", while null and
// "CONTINUATION" count as no stop.
const GeminiStreamCase CASES[] = {
    {"text then thought switch blocks",
     {R"({"content":{"parts":[{"text":"Hi"}],"role":"model"}})", R"({"content":{"parts":[{"text":"hmm","thought":true}]}})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [Hi]", "BlockStop 1", "BlockStart Thinking 0 [] []", "ThinkingDelta 0 [hmm]"},
     {"none", "none"}},
    {"text after a function call goes back to block 1",
     {R"({"content":{"parts":[{"text":"a"},{"functionCall":{"id":"f1","name":"read","args":{"path":"x"}}},{"text":"b"}]}})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [a]", "BlockStop 1", "BlockStart ToolUse 2 [f1] [read]",
      R"(InputJsonDelta 2 [{"path":"x"}])", "BlockStop 2", "BlockStart Text 1 [] []", "TextDelta 1 [b]"},
     {"none"}},
    {"two function calls, one without args and one signed",
     {R"({"content":{"parts":[{"functionCall":{"name":"ls"}},{"functionCall":{"name":"cat","args":{}},"thoughtSignature":"c2ln"}]},"finishReason":"STOP"})"},
     {"BlockStart ToolUse 2 [] [ls]", "InputJsonDelta 2 [{}]", "BlockStop 2", "BlockStart ToolUse 3 [] [cat]",
      "InputJsonDelta 3 [{}]", "SignatureDelta 3 [c2ln]", "BlockStop 3"},
     {"end_turn"}},
    {"a signed part with empty text outside thinking is kept whole",
     {R"({"content":{"parts":[{"text":"","thoughtSignature":"s1"},{"text":"after"}]}})"},
     {"TextDelta 2 []", R"(RawBlock 2 [{"text":"","thoughtSignature":"s1"}])", "BlockStop 2", "BlockStart Text 3 [] []",
      "TextDelta 3 [after]"},
     {"none"}},
    {"a signature closes an open thinking block",
     {R"({"content":{"parts":[{"text":"think","thought":true},{"text":" more","thought":true,"thoughtSignature":"sig"}]}})"},
     {"BlockStart Thinking 0 [] []", "ThinkingDelta 0 [think]", "ThinkingDelta 0 [ more]", "SignatureDelta 0 [sig]",
      "BlockStop 0"},
     {"none"}},
    {"grounding metadata once, then refreshed in the same block",
     {R"({"content":{"parts":[{"text":"x"}]},"groundingMetadata":{"webSearchQueries":["a","b","c"]}})",
      R"({"groundingMetadata":{"webSearchQueries":["a"]}})", R"({"groundingMetadata":{}})", R"({"groundingMetadata":null})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [x]", "BlockStop 1", R"(RawBlock 2 [{"webSearchQueries":["a","b","c"]}])",
      "BlockStop 2", R"(RawBlock 2 [{"webSearchQueries":["a"]}])"},
     {"none", "none", "none", "none"}},
    {"a server-side search part is kept whole",
     {R"({"content":{"parts":[{"text":"q"},{"toolCall":{"args":{"queries":["x","y"]},"toolType":"GOOGLE_SEARCH_WEB"}},{"text":"r"}]}})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [q]", "BlockStop 1",
      R"(RawBlock 2 [{"toolCall":{"args":{"queries":["x","y"]},"toolType":"GOOGLE_SEARCH_WEB"}}])", "BlockStop 2",
      "BlockStart Text 3 [] []", "TextDelta 3 [r]"},
     {"none"}},
    {"finish reasons",
     {R"({"finishReason":"MAX_TOKENS"})", R"({"finishReason":"SPII"})", R"({"finishReason":"TOO_MANY_TOOL_CALLS"})",
      R"({"finishReason":"stop"})", R"({"finishReason":null})", R"({"finishReason":"CONTINUATION"})"},
     {},
     {"max_tokens", "refusal", "malformed_tool_call", "other", "none", "none"}},
    {"malformed candidates are errors after the events they gave",
     {R"({"content":{"parts":[{"text":"kept"},5]}})", R"({"content":{"parts":null}})", R"("x")",
      R"({"groundingMetadata":[1]})", R"({"groundingMetadata":{"webSearchQueries":3}})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [kept]"},
     {"error", "error", "error", "error", "error"}},
    {"parts of other kinds give nothing", {R"({"content":{"parts":[{"inlineData":{"mimeType":"image/png","data":"AA=="}}]}})"},
     {}, {"none"}},
};

TEST(GeminiStreamDecode, CandidatesGiveTheirExactEventsAndStopReasons)
{
    for (const GeminiStreamCase& c : CASES) {
        GeminiStreamState state;
        const Decoded got = gemini_decode(state, c.candidates);
        EXPECT_EQ(got.events, c.events) << c.what;
        EXPECT_EQ(got.stops, c.stops) << c.what;
    }
}

TEST(GeminiStreamDecode, ContinuationFlagTokenAndSearchCounts)
{
    GeminiStreamState state;
    gemini_decode(state, {R"({"finishReason":"CONTINUATION","continuationToken":"t\u00e9\ud800k"})"});
    EXPECT_TRUE(state.continuation);
    EXPECT_EQ(state.continuation_token, "t\xC3\xA9\xEF\xBF\xBDk");
    // STOP clears the flag, but a null token leaves the old one in place, so the token alone
    // doesn't tell whether the answer continues.
    gemini_decode(state, {R"({"finishReason":"STOP","continuationToken":null})"});
    EXPECT_FALSE(state.continuation);
    EXPECT_EQ(state.continuation_token, "t\xC3\xA9\xEF\xBF\xBDk");

    gemini_decode(state, {R"({"content":{"parts":[{"toolCall":{"toolType":"GOOGLE_SEARCH_WEB","args":{"queries":["a","b"]}}},)"
                   R"({"toolCall":{"toolType":"GOOGLE_SEARCH_WEB","args":null}},{"toolResponse":{"toolType":"GOOGLE_SEARCH_WEB"}}]},)"
                   R"("groundingMetadata":{"webSearchQueries":["a","b","c"]}})",
                   R"({"groundingMetadata":{"webSearchQueries":["a"]}})"});
    // Two queries come from the first toolCall; null args and the toolResponse add none. Grounding
    // lists of 3 and then 1 leave 3, since the largest is kept rather than the sum or the last.
    EXPECT_EQ(state.search_tool_queries, 2u);
    EXPECT_EQ(state.grounding_queries_max, 3u);
}

TEST(GeminiStreamDecode, UsageMetadata)
{
    // Output takes in the thoughts, 5 + 7 = 12, while reasoning gives the 7 by itself. The cached
    // count of -1 leaves no trace in the result.
    EXPECT_EQ(gemini_usage_metadata_decode(
                  R"({"promptTokenCount":10,"candidatesTokenCount":5,"thoughtsTokenCount":7,"cachedContentTokenCount":-1,"totalTokenCount":22})"),
              (Usage{.input = 10, .output = 12, .reasoning = 7}));
    // Repeated keys differ by field: the candidates counts add up, 5 + 6 = 11, while the last
    // prompt count, 2, replaces the first.
    EXPECT_EQ(gemini_usage_metadata_decode(R"({"candidatesTokenCount":5,"candidatesTokenCount":6,"promptTokenCount":1,"promptTokenCount":2})"),
              (Usage{.input = 2, .output = 11}));
    EXPECT_FALSE(gemini_usage_metadata_decode("[]"));
    EXPECT_FALSE(gemini_usage_metadata_decode(R"({"promptTokenCount":1.5})"));
    EXPECT_FALSE(gemini_usage_metadata_decode(R"({"promptTokenCount":null})"));
}

TEST(GeminiStreamDecode, ErrorDetailsGiveTheFirstReason)
{
    struct GeminiStreamCase {
        std::string_view details;
        std::optional<std::string_view> reason;
    };
    // Elements that are not objects and empty reasons are passed over. For a repeated key in one
    // object the last value wins, so "QUOTA" beats "RATE_LIMIT_EXCEEDED", and the later object is
    // not used. Other shapes are no error: they give a result without a reason.
    const GeminiStreamCase cases[] = {
        {R"([{"@type":"x"},{"reason":""},"text",{"reason":"RATE_LIMIT_EXCEEDED","reason":"QUOTA"},{"reason":"LATER"}])", "QUOTA"},
        {R"([{"reason":5},{"metadata":{}}])", std::nullopt},
        {R"({"reason":"NOT_AN_ARRAY"})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const GeminiStreamCase& c : cases) {
        json::JsonReader reader(c.details);
        const auto got = gemini_error_decode(reader);
        ASSERT_TRUE(got) << c.details;
        EXPECT_EQ(got->has_value(), c.reason.has_value()) << c.details;
        // The outer result says the decode worked, the inner optional that a reason was found.
        // Both sides are tested because the EXPECT above doesn't stop on a mismatch.
        if (*got && c.reason) {
            EXPECT_EQ((*got)->bytes, *c.reason);
        }
        // The whole value must be consumed even when the reason came early, so that a caller can
        // go on reading behind it.
        EXPECT_TRUE(reader.at_end()) << c.details;
    }
}

} // namespace
} // namespace quarnel::ai
