/*
 * Checks how the JSON text of one Anthropic stream event decodes into a StreamEvent. Each test
 * hands a table of payloads and expected lines to expect_events, which decodes a payload, has
 * line() turn the event into text and compares the two strings. The decoder is given just the
 * payload, so a block index or a usage count has to come from that event alone and cases don't
 * depend on their order. The tables cover a whole recorded answer, then delta and block shapes,
 * usage arithmetic, stop reasons with cleared context, and finally errors and malformed input.
 */
#include "ai/dialects/anthropic_stream.h"
#include "tests/ai/stream_event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// The shared line, with the counters it leaves out and the failure's place.
std::string line(const StreamEvent& e)
{
    std::string s = test::stream_event_text(e);
    // A failed decode returns here, before any counter is read. Its line ends with the error kind
    // and the byte offset, as in "DecodeFailed UnexpectedByte 76", so a case pins where decoding
    // stopped as well as the fact that it failed.
    if (e.type == StreamEventType::DecodeFailed)
        return s + " " + std::string(json::json_error_kind_name(e.failure.kind)) + " " + std::to_string(e.failure.offset);
    // Of the events that decode, just these two get usage counters added below. For the others the
    // shared text is already the full expected line.
    if (e.type != StreamEventType::MessageDelta && e.type != StreamEventType::MessageStart)
        return s;
    // Drops the shared text from " unexpected" to its end. This has to come before the counters
    // are appended, because the erase has no end limit and would take them away too.
    if (const size_t at = s.find(" unexpected"); at != std::string::npos)
        s.erase(at);
    const Usage& u = e.usage;
    // These four totals are added for MessageStart alone. A MessageDelta line such as
    // "MessageDelta tool_use out=89" already has its output count from the shared text, and adding
    // it here would print it twice.
    if (e.type == StreamEventType::MessageStart) {
        const std::pair<const char*, uint64_t> counters[] = {
            {"in", u.input}, {"out", u.output}, {"cr", u.cache_read}, {"cw", u.cache_write}};
        // Zero counters are left out, so an expected line can't tell a count sent as 0 from one
        // that was absent. In the recorded message_start, cache_creation_input_tokens is 0 and no
        // cw appears.
        for (auto [name, value] : counters)
            if (value != 0)
                s += std::string(" ") + name + "=" + std::to_string(value);
    }
    // The order of this array is the order in the expected lines, which are compared as whole
    // strings. Reordering it breaks cases such as "cw5m=20 cw1h=30".
    const std::pair<const char*, uint64_t> more[] = {{"cw5m", u.cache_write_5m},
                                                     {"cw1h", u.cache_write_1h},
                                                     {"ws", u.web_search_requests},
                                                     {"cleared", e.cleared_tool_uses},
                                                     {"cleared_in", e.cleared_input_tokens}};
    for (auto [name, value] : more)
        if (value != 0)
            s += std::string(" ") + name + "=" + std::to_string(value);
    // Cost is tested for presence and not for being nonzero, so a cost of 0 would still print,
    // unlike the counters above.
    if (u.cost)
        s += " cost=" + std::to_string(*u.cost);
    if (e.type == StreamEventType::MessageStart && u.reasoning_reported)
        s += " reasoning_reported";
    return s;
}

// One payload and the line it must give. Both are plain pointers to string literals, so a payload
// can't hold a NUL byte: the text would end there.
struct EventCase {
    const char* data;
    const char* expected;
};

// Runs every case even after a mismatch, because EXPECT_EQ doesn't stop the test. The payload is
// added to the failure message, since the table has no case names.
void expect_events(const std::vector<EventCase>& cases)
{
    for (const EventCase& c : cases)
        EXPECT_EQ(line(anthropic_stream_event_decode(c.data)), c.expected) << c.data;
}

// A full answer in stream order: thinking, text, then a tool call whose input arrives as a JSON
// fragment. The input total includes cached tokens: 12 fresh + 0 written + 2048 read gives
// in=2060. Ping and message_stop give Skip, and quotes and newlines in delta text show up in the
// line still escaped.
TEST(AnthropicStream, ARecordedAnswerDecodesEventByEvent)
{
    expect_events({
        {R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":12,"cache_creation_input_tokens":0,"cache_read_input_tokens":2048,"output_tokens":1,"service_tier":"standard"}}})",
         "MessageStart [claude-sonnet-4-5] in=2060 out=1 cr=2048"},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
         "BlockStart Thinking 0 [] []"},
        {R"({"type":"ping"})", "Skip"},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me \"look\"."}})",
         R"(ThinkingDelta 0 [Let me \"look\".])"},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQBCkgIARAB"}})",
         "SignatureDelta 0 [EqQBCkgIARAB]"},
        {R"({"type":"content_block_stop","index":0})", "BlockStop 0"},
        {R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})", "BlockStart Text 1 [] []"},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Reading.\n"}})",
         R"(TextDelta 1 [Reading.\n])"},
        {R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_01A","name":"read","input":{}}})",
         "BlockStart ToolUse 2 [toolu_01A] [read]"},
        {R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"a"}})",
         R"(InputJsonDelta 2 [{\"path\": \"a])"},
        {R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":89}})",
         "MessageDelta tool_use out=89"},
        {R"({"type":"message_stop"})", "Skip"},
    });
}

// Members may come in any order, so the delta can precede the type that says how to read it. An
// unknown delta type is skipped, but a known one without its text fails. Block starts that later
// code needs whole, such as a web_search call or a text block with citations already in it, become
// RawBlock with the block's JSON unchanged, while a web_fetch call stays a BlockStart of kind
// Other.
TEST(AnthropicStream, DeltasAndBlockStarts)
{
    // A missing member reports UnexpectedEnd at 0, while a member of the wrong kind reports the
    // zero-based offset of its value: in the case with "text":5 the digit is byte 76. The index
    // keeps its low 32 bits, so 4294967297, which is 2^32 + 1, reads as 1.
    expect_events({
        {R"({"delta":{"text":"x","type":"text_delta"},"index":3,"type":"content_block_delta"})", "TextDelta 3 [x]"},
        {R"({"index":3,"delta":{"type":"text_delta","text":"x"},"type":"content_block_delta"})", "TextDelta 3 [x]"},
        {R"({"type":"content_block_delta","index":4294967297,"delta":{"type":"text_delta","text":"w"}})", "TextDelta 1 [w]"},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})", "DecodeFailed UnexpectedEnd 0"},
        {R"({"type":"content_block_delta","index":0,"delta":{"text":"x"}})", "DecodeFailed UnexpectedEnd 0"},
        {R"({"type":"content_block_delta","index":0})", "DecodeFailed UnexpectedEnd 0"},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"future_delta","x":1}})", "Skip"},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":5}})",
         "DecodeFailed UnexpectedByte 76"},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"citations_delta","citation":{"type":"web_search_result_location","cited_text":"c","url":"https://e.example/","title":"E","encrypted_index":"Eo8"}}})",
         R"(Citation 1 [{"type":"web_search_result_location","cited_text":"c","url":"https://e.example/","title":"E","encrypted_index":"Eo8"}])"},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"citations_delta","citation":{"type":"char_location","cited_text":"c"}}})",
         "Skip"},
        {R"({"type":"content_block_delta","index":1,"delta":{"type":"citations_delta","citation":"x"}})",
         "DecodeFailed UnexpectedByte 85"},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"","citations":[]}})",
         "BlockStart Text 0 [] []"},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"","citations":[{"type":"web_search_result_location","url":"u"}]}})",
         R"(RawBlock 0 [{"type":"text","text":"","citations":[{"type":"web_search_result_location","url":"u"}]}])"},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","citations":null}})",
         "DecodeFailed UnexpectedByte 83"},
        {R"({"type":"content_block_start","index":5,"content_block":{"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{}}})",
         R"(RawBlock 5 [{"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{}}])"},
        {R"({"type":"content_block_start","index":5,"content_block":{"type":"server_tool_use","id":"srvtoolu_2","name":"web_fetch","input":{}}})",
         "BlockStart Other 5 [srvtoolu_2] [web_fetch]"},
        {R"({"type":"content_block_start","index":6,"content_block":{"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[]}})",
         R"(RawBlock 6 [{"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[]}])"},
        {R"({"type":"content_block_start","index":7,"content_block":{"type":"redacted_thinking","data":"EmwK"}})",
         R"(RawBlock 7 [{"type":"redacted_thinking","data":"EmwK"}])"},
        {R"({"type":"content_block_start","index":8})", "DecodeFailed UnexpectedEnd 0"},
    });
}

// Input is the sum of fresh, cache-read and cache-written tokens: 10 + 100 + 20 + 30 = 160. The
// cache-write total is the sum of the 5m and 1h parts when no total is sent. A total that is sent
// wins over the parts, so 7 beside a 5m count of 20 gives cw=7 and in=17.
TEST(AnthropicStream, UsageCountsEveryInputTokenAndPricesSearches)
{
    // A search adds 10000000000 to the cost, so 3 give 30000000000. For the largest signed 64-bit
    // count the product can't fit, and the cost stops at 18446744073709551615, the uint64 maximum,
    // instead of wrapping. A null count leaves the cost unset, and a negative output count reads
    // as 0.
    expect_events({
        {R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation":{"ephemeral_5m_input_tokens":20,"ephemeral_1h_input_tokens":30}}}})",
         "MessageStart [m] in=160 cr=100 cw=50 cw5m=20 cw1h=30"},
        {R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":10,"cache_creation_input_tokens":7,"cache_creation":{"ephemeral_5m_input_tokens":20}}}})",
         "MessageStart [m] in=17 cw=7 cw5m=20"},
        {R"({"type":"message_start","message":{"model":null}})", "MessageStart []"},
        {R"({"type":"message_start","message":{"usage":{"output_tokens":-4,"thinking_tokens":3}}})",
         "MessageStart [] reasoning_reported"},
        {R"({"type":"message_start","message":{"usage":{"output_unmetered":true}}})", "MessageStart [] reasoning_reported"},
        {R"({"type":"message_start","message":{"usage":{"cache_creation":7}}})", "DecodeFailed UnexpectedByte 61"},
        {R"({"type":"message_start"})", "DecodeFailed UnexpectedEnd 0"},
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5,"server_tool_use":{"web_search_requests":3}}})",
         "MessageDelta end_turn out=5 ws=3 cost=30000000000"},
        {R"({"type":"message_delta","delta":{"stop_reason":"pause_turn"},"usage":{"server_tool_use":{"web_search_requests":null}}})",
         "MessageDelta pause_turn"},
        {R"({"type":"message_delta","delta":{},"usage":{"server_tool_use":{"web_search_requests":9223372036854775807}}})",
         "MessageDelta none ws=9223372036854775807 cost=18446744073709551615"},
        {R"({"type":"message_delta","usage":{"server_tool_use":"none"}})", "DecodeFailed UnexpectedByte 51"},
    });
}

// Cleared counts are summed over the applied edits, 2 + 1 = 3 uses and 900 + 100 = 1000 tokens,
// and the second edit counts although it has no type. A negative count adds nothing. A null or
// absent stop reason gives none, an unlisted one gives other, but a null delta object is an error.
TEST(AnthropicStream, MessageDeltasCarryStopReasonAndClearedContext)
{
    expect_events({
        {R"({"type":"message_delta","delta":{"stop_reason":null},"usage":{"output_tokens":7}})", "MessageDelta none out=7"},
        {R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", "MessageDelta max_tokens"},
        {R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})", "MessageDelta refusal"},
        {R"({"type":"message_delta","delta":{"stop_reason":"model_context_window_exceeded"}})", "MessageDelta other"},
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"context_management":{"applied_edits":[{"type":"clear_tool_uses_20250919","cleared_tool_uses":2,"cleared_input_tokens":900},{"cleared_tool_uses":1,"cleared_input_tokens":100}]}})",
         "MessageDelta end_turn cleared=3 cleared_in=1000"},
        {R"({"type":"message_delta","context_management":{"applied_edits":[{"cleared_tool_uses":-1}]}})", "MessageDelta none"},
        {R"({"type":"message_delta","delta":null})", "DecodeFailed UnexpectedByte 32"},
        {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":"5"}})",
         "DecodeFailed UnexpectedByte 84"},
        {R"({"type":"message_delta","context_management":{"applied_edits":{}}})", "DecodeFailed UnexpectedByte 62"},
    });
}

TEST(AnthropicStream, ErrorsAndUnreadableEvents)
{
    // Input that stops early reports its length: the object without its closing brace is 38 bytes
    // long and fails at 38. Blank input fails after its whitespace, at 4 for four blank bytes, and
    // an array fails at 0 because an event has to be an object.
    expect_events({
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         "StreamError [overloaded_error] [Overloaded]"},
        {R"({"type":"error","error":{"type":"api_error"}})", "StreamError [api_error] []"},
        {R"({"type":"error"})", "DecodeFailed UnexpectedEnd 0"},
        {R"({"type":"error","error":"down"})", "DecodeFailed UnexpectedByte 24"},
        {R"({"type":"future_event","data":[1,2]})", "Skip"},
        {R"({"type":"message_sto\u0070"})", "Skip"},
        {R"({"type":"content_block_sto\u0070","index":2})", "BlockStop 2"},
        {R"({"index":2})", "DecodeFailed UnexpectedEnd 0"},
        {R"({"type":7})", "DecodeFailed UnexpectedByte 8"},
        {R"({"type":"content_block_stop","index":"2"})", "DecodeFailed UnexpectedByte 37"},
        {R"({"type":"content_block_stop","index":2)", "DecodeFailed UnexpectedEnd 38"},
        {"", "DecodeFailed UnexpectedByte 0"},
        {" \t\r\n", "DecodeFailed UnexpectedByte 4"},
        {"[]", "DecodeFailed UnexpectedByte 0"},
    });
}

} // namespace
} // namespace quarnel::ai
