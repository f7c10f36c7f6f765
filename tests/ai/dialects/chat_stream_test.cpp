#include "ai/dialects/chat_stream.h"
#include "ai/sse.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

using ChatEvents = std::vector<std::string>;

ChatEvents chat_decode(ChatStreamState& state, std::string_view chunk)
{
    test::EventLines events;
    chat_stream_chunk_decode(state, chunk, stream_event_sink(events));
    return events.lines;
}

struct ChunkCase {
    const char* what;
    std::vector<std::string_view> chunks;
    ChatEvents events; // of all chunks, in order
};

const ChunkCase CHUNKS[] = {
    {"text opens its block once",
     {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"}}]})",
      R"({"choices":[{"delta":{"content":" there\n"}}]})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [Hi]", "TextDelta 1 [ there\\n]"}},
    {"reasoning after text closes the text block",
     {R"({"choices":[{"delta":{"content":"a"}}]})", R"({"choices":[{"delta":{"reasoning_content":"hm"}}]})",
      R"({"choices":[{"delta":{"content":"b"}}]})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [a]", "BlockStop 1", "BlockStart Thinking 0 [] []", "ThinkingDelta 0 [hm]",
      "BlockStop 0", "BlockStart Text 1 [] []", "TextDelta 1 [b]"}},
    {"empty and null content open nothing",
     {R"({"choices":[{"delta":{"content":""}}]})", R"({"choices":[{"delta":{"content":null,"reasoning":null}}]})"},
     {}},
    {"the first reasoning name of a delta wins",
     {R"({"choices":[{"delta":{"reasoning":"x","reasoning_content":"y"}}]})",
      R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"z"}}]})"},
     {"BlockStart Thinking 0 [] []", "ThinkingDelta 0 [x]", "ThinkingDelta 0 [z]"}},
    {"a message is read like a delta",
     {R"({"choices":[{"message":{"content":"whole"},"finish_reason":"stop"}]})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [whole]", "MessageDelta end_turn"}},
    {"a tool call split over chunks",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"read","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"ignored","function":{"name":"x","arguments":"\"a.txt\"}"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"},
     {"BlockStart ToolUse 2 [c1] [read]", R"(InputJsonDelta 2 [{\"path\":])", R"(InputJsonDelta 2 [\"a.txt\"}])",
      "MessageDelta tool_use"}},
    {"two tool calls in one delta",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}},{"index":1,"id":"b","function":{"name":"g","arguments":null}}]}}]})"},
     {"BlockStart ToolUse 2 [a] [f]", "InputJsonDelta 2 [{}]", "BlockStart ToolUse 3 [b] [g]"}},
    {"negative and missing indexes use block 2",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":-4,"id":"n","function":{"arguments":"1"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"2"}}]}}]})"},
     {"BlockStart ToolUse 2 [n] []", "InputJsonDelta 2 [1]", "InputJsonDelta 2 [2]"}},
    {"tool calls do not change the open text block",
     {R"({"choices":[{"delta":{"content":"x"}}]})", R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t"}]}}]})",
      R"({"choices":[{"delta":{"content":"y"}}]})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [x]", "BlockStart ToolUse 2 [t] []", "TextDelta 1 [y]"}},
    {"an index of 64 is not taken for index 0",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a"},{"index":64,"id":"b"},{"index":64,"id":"c"}]}}]})"},
     {"BlockStart ToolUse 2 [a] []", "BlockStart ToolUse 66 [b] []"}},
    {"a huge index does not wrap onto the text blocks",
     {R"({"choices":[{"delta":{"tool_calls":[{"index":9223372036854775807,"id":"h","function":{"arguments":"{}"}}]}}]})"},
     {"BlockStart ToolUse 4294967295 [h] []", "InputJsonDelta 4294967295 [{}]"}},
    {"an index of null stops the chunk",
     {R"({"choices":[{"delta":{"content":"a","tool_calls":[{"index":null}]},"finish_reason":"stop"}]})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [a]"}},
    {"a usage chunk after the last choice",
     {R"({"id":"x","choices":[],"usage":{"prompt_tokens":10,"completion_tokens":3,"total_tokens":13}})"},
     {"MessageDelta none in=10 out=3"}},
    {"finish and usage in one chunk make one delta",
     {R"({"choices":[{"delta":{},"finish_reason":"length"}],"usage":{"prompt_tokens":1,"completion_tokens":2}})"},
     {"MessageDelta max_tokens in=1 out=2"}},
    {"the last finish reason of several choices wins",
     {R"({"choices":[{"finish_reason":"stop"},{"finish_reason":null},{"finish_reason":"content_filter"},{"index":3}]})"},
     {"MessageDelta refusal"}},
    {"an unknown finish word is other", {R"({"choices":[{"finish_reason":"weird"}]})"}, {"MessageDelta other"}},
    {"usage null gives no delta", {R"({"choices":[],"usage":null})"}, {}},
    {"usage as a number stops the chunk", {R"({"choices":[{"finish_reason":"stop"}],"usage":5})"}, {}},
    {"content as an array of parts stops the chunk",
     {R"({"choices":[{"delta":{"reasoning":"r","content":[{"type":"text","text":"x"}]},"finish_reason":"stop"}]})"},
     {"BlockStart Thinking 0 [] []", "ThinkingDelta 0 [r]"}},
    {"choices that are not an array stop the chunk", {R"({"choices":{},"usage":{"prompt_tokens":1}})"}, {}},
    {"a finish reason that is a number stops the chunk", {R"({"choices":[{"finish_reason":1}]})"}, {}},
    {"an error object",
     {R"({"error":{"type":"overloaded","code":529,"message":"busy"}})",
      R"({"error":{"message":"only a message","type":null}})"},
     {"StreamError [overloaded] [busy]", "StreamError [] [only a message]"}},
    {"an error given as a string stops the chunk", {R"({"error":"bad","usage":{"prompt_tokens":1}})"}, {}},
    {"an error type that is a number stops the chunk", {R"({"error":{"type":5,"message":"m"}})"}, {}},
    {"an escaped key matches no name", {R"({"choices":[{"delta":{"con\u0074ent":"x"}}]})"}, {}},
    {"texts keep their escapes",
     {R"({"choices":[{"delta":{"content":"line\nnext \u00e9"}}]})"},
     {"BlockStart Text 1 [] []", R"(TextDelta 1 [line\nnext \u00e9])"}},
    {"malformed JSON keeps the events before it",
     {R"({"choices":[{"delta":{"content":"kept"}},{"delta":{"content":"lost"})", R"({"choices":[{"delta":{"content":"next"}}]})"},
     {"BlockStart Text 1 [] []", "TextDelta 1 [kept]", "TextDelta 1 [lost]", "TextDelta 1 [next]"}},
    {"non-objects and blank chunks yield nothing", {"", "  \r\n", "[DONE]", "[1]", "null"}, {}},
};

TEST(ChatStreamDecode, ChunksGiveTheirExactEventSequences)
{
    for (const ChunkCase& c : CHUNKS) {
        ChatStreamState state;
        ChatEvents events;
        for (std::string_view chunk : c.chunks)
            for (std::string& e : chat_decode(state, chunk))
                events.push_back(std::move(e));
        EXPECT_EQ(events, c.events) << c.what;
    }
}

TEST(ChatStreamDecode, UsageObjectsAreReadIntoTheDelta)
{
    struct Case {
        std::string_view usage;
        std::string event;
    };
    const Case cases[] = {
        {R"({"prompt_tokens":5,"completion_tokens":7,"prompt_cache_hit_tokens":3,"cache_creation_input_tokens":2})",
         "MessageDelta none in=5 out=7 cr=3 cw=2"},
        {R"({"prompt_tokens_details":{"cached_tokens":4,"cache_write_tokens":6,"audio_tokens":1}})", "MessageDelta none cr=4 cw=6"},
        {R"({"prompt_cache_hit_tokens":3,"prompt_tokens_details":{"cached_tokens":4}})", "MessageDelta none cr=4"},
        {R"({"prompt_tokens_details":{"cached_tokens":4},"prompt_cache_hit_tokens":3})", "MessageDelta none cr=3"},
        {R"({"prompt_tokens_details":{"cache_creation_input_tokens":9}})", "MessageDelta none cw=9"},
        {R"({"prompt_tokens_details":null,"completion_tokens":1})", "MessageDelta none out=1"},
        {R"({"completion_tokens_details":{"reasoning_tokens":0}})", "MessageDelta none"},
        {R"({"completion_tokens_details":{"reasoning_tokens":12}})", "MessageDelta none reasoning=12 reasoning_reported"},
        {R"({"cost_usd":0.0123})", "MessageDelta none billed=12300000000"},
        {R"({"cost_usd":-1})", "MessageDelta none"},
        {R"({"cost_usd":"0.5"})", "MessageDelta none"},
        {R"({"cost_usd":null})", "MessageDelta none"},
        {R"({"prompt_tokens":-3,"completion_tokens":null})", "MessageDelta none"},
        {R"({"prompt_tokens":1,"prompt_tokens":2})", "MessageDelta none in=2"},
    };
    for (const Case& c : cases) {
        ChatStreamState state;
        EXPECT_EQ(chat_decode(state, "{\"choices\":[],\"usage\":" + std::string(c.usage) + "}"), ChatEvents{c.event}) << c.usage;
    }
}

TEST(ChatStreamDecode, UnreadableUsageObjectsAreErrors)
{
    const std::string_view bad[] = {
        "5", "\"x\"", "[]", R"({"prompt_tokens":1.5})", R"({"prompt_tokens":"3"})", R"({"prompt_tokens":nul})",
        R"({"prompt_tokens_details":[]})", R"({"completion_tokens_details":7})", R"({"prompt_tokens":1)",
    };
    for (std::string_view text : bad)
        EXPECT_FALSE(chat_usage_read(text)) << text;
    EXPECT_EQ(chat_usage_read(R"( {"total_tokens":9,"prompt_tokens":2})"), (Usage{.input = 2}));
}

TEST(ChatStreamDecode, SubscriptionUsageBecomesThePercentSnapshot)
{
    struct Case {
        const char* what;
        std::string_view chunk;
        std::optional<uint64_t> remaining; // none: the limits stay empty
        uint32_t window_seconds;
        RateLimitReset reset;
    };
    using K = RateLimitReset::Kind;
    const Case cases[] = {
        {"the fuller weekly window wins",
         R"({"type":"subscription_usage","window":{"used_percent":30},"weekly":{"used_percent":70,"resets_at":"2025-01-01T00:00:00Z"}})",
         300, 604800, {K::At, 1735689600}},
        {"equal percentages choose five hours",
         R"({"type":"subscription_usage","window":{"percent":50,"reset_at":1700000000},"weekly":{"pct_used":50}})", 500, 18000,
         {K::At, 1700000000}},
        {"above 100 is nothing left", R"({"type":"subscription_usage","window":{"utilization":150}})", 0, 18000, {}},
        {"below 0 is everything left", R"({"type":"subscription_usage","weekly":{"used_percent":-3}})", 1000, 604800, {}},
        {"a percentage given as a string", R"({"type":"response.subscription_usage","window":{"used_percent":" 25 "}})", 750,
         18000, {}},
        {"rounded half away from zero", R"({"type":"subscription_usage","window":{"used_percent":12.35}})", 877, 18000, {}},
        {"nested under subscription", R"({"subscription":{"subs_usage":{"window":{"used_percent":10,"resets_at":"+42"}}}})", 900,
         18000, {K::At, 42}},
        {"an unusable later percentage", R"({"type":"subscription_usage","window":{"percent":10,"used_percent":"x"}})",
         std::nullopt, 0, {}},
        {"another type leaves the limits", R"({"type":"other","subscription":{"window":{"used_percent":10}}})", std::nullopt, 0,
         {}},
        {"no window at all", R"({"type":"subscription_usage"})", std::nullopt, 0, {}},
        {"too deep to be read", R"({"subscription":{"subscription":{"subscription":{"window":{"used_percent":10}}}}})",
         std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        ChatStreamState state;
        EXPECT_EQ(chat_decode(state, c.chunk), ChatEvents{}) << c.what;
        RateLimitSnapshot want;
        if (c.remaining) {
            want.tokens_remaining = c.remaining;
            want.tokens_limit = 1000;
            want.percent_based = 1;
            want.window_seconds = c.window_seconds;
            want.reset = c.reset;
        }
        EXPECT_EQ(state.limits, want) << c.what;
    }
}

TEST(ChatStreamDecode, AnEmptySubscriptionReportKeepsTheLastOne)
{
    ChatStreamState state;
    chat_decode(state, R"({"type":"subscription_usage","window":{"used_percent":40}})");
    chat_decode(state, R"({"type":"subscription_usage","window":{}})");
    chat_decode(state, R"({"type":"nope","window":{"used_percent":90}})");
    EXPECT_EQ(state.limits.tokens_remaining, 600u);
}

// A recorded answer with thinking, text, two tool calls cut over several chunks, the finish
// chunk, the usage chunk and the end marker, with CR LF line ends and a keep-alive comment.
constexpr std::string_view RECORDED =
    ": keep-alive\r\n\r\n"
    "data: {\"id\":\"r1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null,"
    "\"reasoning_content\":\"Let me\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"reasoning_content\":\" look.\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Reading \\u00e9.\"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\","
    "\"function\":{\"name\":\"read\",\"arguments\":\"\"}}]}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"pa\"}}]}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_2\",\"function\":{\"name\":\"ls\","
    "\"arguments\":\"{}\"}}]}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"th\\\":1}\"}}]}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\r\n\r\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":120,\"completion_tokens\":45,\"prompt_cache_hit_tokens\":100,"
    "\"completion_tokens_details\":{\"reasoning_tokens\":20},\"cost_usd\":0.0004}}\r\n\r\n"
    "data: [DONE]\r\n\r\n";

const ChatEvents RECORDED_EVENTS = {
    "BlockStart Thinking 0 [] []",
    "ThinkingDelta 0 [Let me]",
    "ThinkingDelta 0 [ look.]",
    "BlockStop 0",
    "BlockStart Text 1 [] []",
    R"(TextDelta 1 [Reading \u00e9.])",
    "BlockStart ToolUse 2 [call_1] [read]",
    R"(InputJsonDelta 2 [{\"pa])",
    "BlockStart ToolUse 3 [call_2] [ls]",
    "InputJsonDelta 3 [{}]",
    R"(InputJsonDelta 2 [th\":1}])",
    "MessageDelta tool_use",
    "MessageDelta none in=120 out=45 reasoning=20 cr=100 billed=400000000 reasoning_reported",
};

TEST(ChatStreamDecode, ARecordedStreamDecodesAlikeAtEverySplitPoint)
{
    for (size_t split = 0; split <= RECORDED.size(); ++split) {
        SseReader reader;
        ChatStreamState state;
        ChatEvents events;
        bool done = false;
        for (std::string_view piece : {RECORDED.substr(0, split), RECORDED.substr(split)}) {
            sse_feed(reader, piece);
            while (std::optional<SseEvent> event = sse_parse_events(reader)) {
                if (event->data == "[DONE]") {
                    done = true;
                    continue;
                }
                for (std::string& e : chat_decode(state, event->data))
                    events.push_back(std::move(e));
            }
        }
        EXPECT_TRUE(done) << "split at " << split;
        EXPECT_EQ(events, RECORDED_EVENTS) << "split at " << split;
    }
}

} // namespace
} // namespace quarnel::ai
