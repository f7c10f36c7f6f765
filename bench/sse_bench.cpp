// Server-sent-events parsing speed over a recorded-like Chat Completions stream cut at random
// points, alone and with the chunk decoder behind it; and whole answers of many blocks decoded
// into the turn's state, whose time per block must not grow with the number of blocks.
#include "ai/dialects/chat_stream.h"
#include "ai/sse.h"
#include "ai/stream/decode.h"
#include "ai/stream_blocks.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a little over 4 MiB of events: the size is tested before each event, so the last one may
// run past the mark. Every 50th event is reasoning, every 97th a tool call and the others are
// text. Where both rules match (i = 0, 4850, ...) reasoning wins, being tested first. The text
// events end their lines with CRLF and the others with LF, so the reader meets both. The tool call
// has a second, empty `data:` line, which the SSE rules join to the first with a newline.
std::string make_stream()
{
    std::string s;
    s += ": keep-alive\n\n";
    for (int i = 0; s.size() < 4 * 1024 * 1024; ++i) {
        if (i % 50 == 0)
            s += "data: {\"choices\":[{\"index\":0,\"delta\":{\"reasoning_content\":\"Thinking about part " + std::to_string(i)
                + " of the answer\"}}]}\n\n";
        else if (i % 97 == 0)
            s += "event: message\ndata: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,"
                 "\"function\":{\"arguments\":\"{\\\"path\\\":\\\"src/x.cpp\\\"}\"}}]}}]}\ndata: \n\n";
        else
            s += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"m\","
                 "\"choices\":[{\"index\":0,\"delta\":{\"content\":\" word" + std::to_string(i) + "\"},\"finish_reason\":null}]}\r\n\r\n";
    }
    s += "data: [DONE]\n\n";
    return s;
}

// Pieces of 1 to `max_piece` bytes, cut anywhere, from a fixed seed.
std::vector<std::string_view> cut(const std::string& stream, size_t max_piece)
{
    // The fixed seed gives the same cuts in every run, so that times can be compared between runs.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<size_t> size(1, max_piece);
    // The pieces are views into `stream`, not copies: the caller's string must outlive them and
    // stay unchanged.
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < stream.size();) {
        // The last draw is clipped to what is left: with 10 bytes to go, a draw of 700 gives a
        // piece of 10. A draw is at least 1, so the loop always moves on; this needs `max_piece`
        // to be at least 1.
        const size_t n = std::min(size(random), stream.size() - at);
        pieces.push_back(std::string_view(stream).substr(at, n));
        at += n;
    }
    return pieces;
}

void BM_SseParse(benchmark::State& state)
{
    // Static, so that the stream is built once although the library calls this function several
    // times, for each argument and while it looks for an iteration count.
    static const std::string stream = make_stream();
    const std::vector<std::string_view> pieces = cut(stream, static_cast<size_t>(state.range(0)));
    quarnel::ai::SseReader reader;
    size_t events = 0;
    for (auto _ : state) {
        // The reader is kept from round to round; the reset lets each round begin as a new stream.
        reader.reset();
        for (std::string_view piece : pieces) {
            quarnel::ai::sse_feed(reader, piece);
            // One piece may complete no event or several, so the reader is drained after every
            // feed, until it has nothing more to give.
            while (auto event = quarnel::ai::sse_parse_events(reader)) {
                benchmark::DoNotOptimize(event->data.data());
                ++events;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // `events` adds up over all the rounds; the division gives the events of one pass, which
    // should not depend on the piece size.
    state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
// The argument is the largest piece, not the usual one: with 64 the pieces average about 32 bytes.
BENCHMARK(BM_SseParse)->Arg(64)->Arg(1460)->Arg(16384);

void BM_SseAndChatDecode(benchmark::State& state)
{
    static const std::string stream = make_stream();
    const std::vector<std::string_view> pieces = cut(stream, 1460);
    quarnel::ai::SseReader reader;
    size_t count = 0;
    auto receive = [&](const quarnel::ai::StreamEvent&) { ++count; };
    for (auto _ : state) {
        reader.reset();
        // Made anew in each round, so that nothing decoded in one pass is carried into the next.
        // The closing `[DONE]` goes to this decoder too, while decode_many_blocks holds it back.
        quarnel::ai::ChatStreamState decode;
        for (std::string_view piece : pieces) {
            quarnel::ai::sse_feed(reader, piece);
            while (auto event = quarnel::ai::sse_parse_events(reader))
                quarnel::ai::chat_stream_chunk_decode(decode, event->data, quarnel::ai::stream_event_sink(receive));
        }
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseAndChatDecode);

// An Anthropic Messages answer of `blocks` blocks, text and tool calls in turn, each with a
// start, one delta and a stop.
std::string anthropic_many_blocks(size_t blocks)
{
    std::string s = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"m\","
                    "\"usage\":{\"input_tokens\":10,\"output_tokens\":1}}}\n\n";
    // Even indexes are text and odd ones tool calls: 1,000 blocks are 500 of each and, at three
    // events a block, 3,000 events between the opening and the closing one.
    for (size_t i = 0; i < blocks; ++i) {
        const std::string index = std::to_string(i);
        if (i % 2 == 0) {
            s += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":" + index
                 + ",\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
            s += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":" + index
                 + ",\"delta\":{\"type\":\"text_delta\",\"text\":\"Step " + index + " of the plan.\"}}\n\n";
        } else {
            // The tool call starts with an empty input; its arguments come in the delta, as JSON
            // text inside a JSON string, hence the doubly escaped quotes.
            s += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":" + index
                 + ",\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_" + index
                 + "\",\"name\":\"read\",\"input\":{}}}\n\n";
            s += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":" + index
                 + ",\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"path\\\":\\\"src/f" + index
                 + ".cpp\\\"}\"}}\n\n";
        }
        s += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":" + index + "}\n\n";
    }
    s += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},"
         "\"usage\":{\"output_tokens\":99}}\n\n";
    return s;
}

// A Chat Completions answer calling `calls` tools, each named in one chunk and given its
// arguments in the next.
std::string chat_many_tool_calls(size_t calls)
{
    std::string s;
    for (size_t i = 0; i < calls; ++i) {
        const std::string index = std::to_string(i);
        // Only this first chunk has the id and the name. The second carries the arguments and is
        // tied to its call by the index alone, so the decoder has to find the right call among all
        // those opened so far.
        s += "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":" + index + ",\"id\":\"call_" + index
             + "\",\"type\":\"function\",\"function\":{\"name\":\"read\",\"arguments\":\"\"}}]}}]}\n\n";
        s += "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":" + index
             + ",\"function\":{\"arguments\":\"{\\\"path\\\":\\\"src/f" + index + ".cpp\\\"}\"}}]}}]}\n\n";
    }
    s += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n";
    s += "data: [DONE]\n\n";
    return s;
}

// A Gemini Interactions answer calling `calls` functions, each a step of its own.
std::string interactions_many_calls(size_t calls)
{
    std::string s = "data: {\"event_type\":\"interaction.created\",\"interaction\":{\"id\":\"int-1\",\"model\":\"g\","
                    "\"status\":\"in_progress\"}}\n\n";
    for (size_t i = 0; i < calls; ++i) {
        const std::string index = std::to_string(i);
        // Here the arguments come whole, as a JSON object inside the start event, so a call takes
        // two events and has no delta.
        s += "data: {\"event_type\":\"step.start\",\"index\":" + index + ",\"step\":{\"type\":\"function_call\",\"id\":\"call_"
             + index + "\",\"name\":\"read\",\"arguments\":{\"path\":\"src/f" + index + ".cpp\"}}}\n\n";
        s += "data: {\"event_type\":\"step.stop\",\"index\":" + index + "}\n\n";
    }
    s += "data: {\"event_type\":\"interaction.completed\",\"interaction\":{\"id\":\"int-1\",\"status\":\"requires_action\"}}\n\n";
    return s;
}

// A listener that does nothing, so that the measured time is that of decoding and not of showing
// the result.
void many_blocks_ignore(void*, const quarnel::ai::TurnDelta&) {}

// Reads the answer in network-sized pieces and decodes every event into the turn's state, then
// turns the state into the message's blocks, as a turn does.
void decode_many_blocks(benchmark::State& state, quarnel::ai::WireDialect dialect, const std::string& stream)
{
    // Cut before the loop, so that drawing the random sizes is not measured.
    const std::vector<std::string_view> pieces = cut(stream, 1460);
    quarnel::ai::SseReader reader;
    size_t blocks = 0;
    for (auto _ : state) {
        reader.reset();
        // Both states are new in each round; a kept turn would go on growing with the blocks of
        // earlier rounds.
        quarnel::ai::StreamDecodeState decode;
        quarnel::ai::TurnStreamState turn;
        const quarnel::ai::TurnListener listener{nullptr, many_blocks_ignore};
        for (std::string_view piece : pieces) {
            quarnel::ai::sse_feed(reader, piece);
            // `[DONE]` is an end mark and not JSON, so it is kept from the dispatcher. Of the
            // three streams only the Chat Completions one contains it.
            while (auto event = quarnel::ai::sse_parse_events(reader))
                if (event->data != "[DONE]")
                    quarnel::ai::stream_decode_dispatch(decode, dialect, event->data, turn, listener);
        }
        // Runs once a round, after the last event, and inside the measured time: a conversion that
        // slows down with many blocks would show as well.
        blocks = quarnel::ai::turn_stream_into_blocks(turn).blocks.size();
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // Items are the blocks asked for, so the rate is blocks per second. It should stay about level
    // from 1,000 to 40,000 blocks; a falling rate means that the time per block grows.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * static_cast<size_t>(state.range(0))));
    // The number of blocks that came out of the last round, to be held against the benchmark's
    // argument: a smaller number means that some were lost or merged.
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["MB"] = static_cast<double>(stream.size()) / 1e6;
}

void BM_AnthropicManyBlocks(benchmark::State& state)
{
    const std::string stream = anthropic_many_blocks(static_cast<size_t>(state.range(0)));
    decode_many_blocks(state, quarnel::ai::WireDialect::AnthropicMessages, stream);
}
// The largest answer has 40 times the blocks of the smallest, so steady work per block takes about
// 40 times as long, while quadratic work would take about 1,600 times.
BENCHMARK(BM_AnthropicManyBlocks)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ChatManyToolCalls(benchmark::State& state)
{
    const std::string stream = chat_many_tool_calls(static_cast<size_t>(state.range(0)));
    decode_many_blocks(state, quarnel::ai::WireDialect::ChatCompletions, stream);
}
BENCHMARK(BM_ChatManyToolCalls)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_InteractionsManyCalls(benchmark::State& state)
{
    const std::string stream = interactions_many_calls(static_cast<size_t>(state.range(0)));
    decode_many_blocks(state, quarnel::ai::WireDialect::GeminiInteractions, stream);
}
BENCHMARK(BM_InteractionsManyCalls)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

} // namespace
